#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace kestrova {

// A value behind one lock that remembers a holder who failed: when an exception unwinds
// through a held access, the lock is marked broken for good, and every later holder is told
// so and decides what a broken state means for it. The value itself stays reachable, as it
// was left, but callers are expected not to trust it.
template <class T>
class GuardedState {
  public:
    GuardedState() = default;
    explicit GuardedState(T value) : value_(std::move(value)) {}
    GuardedState(const GuardedState&) = delete;
    GuardedState& operator=(const GuardedState&) = delete;

    class Access {
      public:
        Access(Access&& other) noexcept = default;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ != nullptr && lock_.owns_lock() &&
                std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->broken_ = true;
            }
        }

        // True when an earlier holder failed while holding the lock.
        bool broken() const { return was_broken_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class GuardedState;
        explicit Access(GuardedState& owner)
            : owner_(&owner),
              lock_(owner.mutex_),
              exceptions_at_entry_(std::uncaught_exceptions()),
              was_broken_(owner.broken_) {}

        GuardedState* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
        bool was_broken_;
    };

    // Blocks until the lock is free; check broken() before using the value.
    Access lock() { return Access(*this); }

  private:
    std::mutex mutex_;
    bool broken_ = false;  // guarded by mutex_
    T value_;
};

}  // namespace kestrova
