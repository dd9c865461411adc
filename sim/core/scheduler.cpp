/*
 * Keeps pending events in a heap for their order and a map for their callbacks. Cancelling erases
 * only the map entry; the heap entry is discarded once it reaches the top. run_due() looks at the
 * top afresh for each event, so callbacks may schedule or cancel others.
 */
#include "core/scheduler.h"

#include "core/clock.h"

namespace sim {

Scheduler::EventId Scheduler::at(Time t, Callback cb) {
  const EventId id = next_seq_++;
  // Read before the push, or the new event would be compared with itself.
  const bool earlier = t < next_time();
  queue_.push(Event{t, id, id});
  callbacks_.emplace(id, std::move(cb));
  if (earlier && earliest_changed_) earliest_changed_();
  return id;
}

void Scheduler::cancel(EventId id) {
  if (id != kNoEvent) callbacks_.erase(id);
}

void Scheduler::drop_cancelled() const {
  while (!queue_.empty() && callbacks_.find(queue_.top().id) == callbacks_.end()) queue_.pop();
}

Time Scheduler::next_time() const {
  drop_cancelled();
  return queue_.empty() ? kTimeNever : queue_.top().time;
}

void Scheduler::run_due(Time now) {
  for (unsigned count = 1;; ++count) {
    // The count starts at 1, so the flag is first read after 1023 events.
    if (count % kStopCheckEvents == 0 && stop_requested()) return;
    drop_cancelled();
    if (queue_.empty() || queue_.top().time > now) return;
    const Event e = queue_.top();
    queue_.pop();
    auto it = callbacks_.find(e.id);
    Callback cb = std::move(it->second);
    // Erased before the call, so a callback that cancels its own id changes nothing.
    callbacks_.erase(it);
    if (clock_ == nullptr) {
      cb();
      continue;
    }
    // Restored also when an event runs the due ones itself.
    struct EventTime {
      Clock& c;
      Time outer;
      ~EventTime() { c.set_event_time(outer); }
    } bracket{*clock_, clock_->event_time()};
    clock_->set_event_time(e.time);
    cb();
  }
}

void Scheduler::clear() {
  queue_ = {};
  callbacks_.clear();
}

}  // namespace sim
