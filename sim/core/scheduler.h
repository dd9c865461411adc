// One scheduler for every timed thing in the simulation: a byte leaving the
// UART, a timer match, a part's reply. Events run in time order (ties in
// the order they were scheduled) before each peripheral access and between
// instructions when due.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "core/time.h"

namespace sim {

class Clock;

class Scheduler {
 public:
  using Callback = std::function<void()>;
  using EventId = std::uint64_t;
  static constexpr EventId kNoEvent = 0;

  // Schedules `cb` at time `t` (a time in the past runs at the next check).
  EventId at(Time t, Callback cb);
  // Cancels a pending event; unknown or already-run ids are ignored.
  void cancel(EventId id);
  // Cancels `id` (if any) and sets it to kNoEvent.
  void cancel_and_clear(EventId& id) {
    cancel(id);
    id = kNoEvent;
  }

  Time next_time() const;  // kTimeNever when nothing is pending
  bool empty() const { return next_time() == kTimeNever; }
  // Runs every event due at or before `now`, including ones they schedule;
  // returns early, leaving the rest due, when a stop is requested meanwhile.
  void run_due(Time now);

  // A stop request (the CPU's, set from a signal handler too): run_due()
  // checks it every kStopCheckEvents events, so that a storm of events at
  // one instant (a model or part scheduling without end) still ends on
  // Ctrl-C, while an ordinary run is not affected at all.
  static constexpr unsigned kStopCheckEvents = 1024;
  void set_stop_flag(const std::atomic<bool>* flag) { stop_flag_ = flag; }
  bool stop_requested() const { return stop_flag_ && stop_flag_->load(std::memory_order_relaxed); }

  // Told whenever the earliest pending time may have moved earlier, so the
  // CPU can refresh its cached "next event" cycle.
  void on_earliest_changed(std::function<void()> listener) { earliest_changed_ = std::move(listener); }

  void clear();

  // The clock whose event time (Clock::stamp) follows the event being run.
  void set_clock(Clock* clock) { clock_ = clock; }

 private:
  struct Event {
    Time time;
    std::uint64_t seq;
    EventId id;
    // priority_queue is a max-heap: invert the order.
    bool operator<(const Event& o) const { return time != o.time ? time > o.time : seq > o.seq; }
  };
  void drop_cancelled() const;

  mutable std::priority_queue<Event> queue_;
  std::unordered_map<EventId, Callback> callbacks_;
  std::uint64_t next_seq_ = 1;
  std::function<void()> earliest_changed_;
  Clock* clock_ = nullptr;
  const std::atomic<bool>* stop_flag_ = nullptr;
};

}  // namespace sim
