// A subscription that ends with its owner.
//
// A source (a net, say) keeps its listeners in slots; a Connection is the
// subscriber's handle to its slot. Destroying or disconnecting the handle
// switches the slot off, and the source drops it at its next chance; if the
// source goes first, the handle simply finds nothing to switch off. So
// source and subscriber may be torn down in any order, and a listener may
// disconnect itself (or another) while it is being called.
#pragma once
#include <memory>
#include <utility>

namespace sim {

struct ListenerSlot {
  bool active = true;
  virtual ~ListenerSlot() = default;
};

class [[nodiscard]] Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<ListenerSlot> slot) : slot_(std::move(slot)) {}
  Connection(Connection&& o) noexcept : slot_(std::move(o.slot_)) { o.slot_.reset(); }
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      disconnect();
      slot_ = std::move(o.slot_);
      o.slot_.reset();
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() {
    if (auto s = slot_.lock()) s->active = false;
    slot_.reset();
  }
  bool connected() const {
    auto s = slot_.lock();
    return s && s->active;
  }

 private:
  std::weak_ptr<ListenerSlot> slot_;
};

}  // namespace sim
