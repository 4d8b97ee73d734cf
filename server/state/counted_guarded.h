// A guarded value that counts the holds that could have changed it. Whoever
// keeps something worked out from the value notes the count under its own
// hold; finding it one higher under its next hold means nobody else held the
// value in between, so what was worked out still stands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/panic.h"

namespace varnok {

template <typename T>
class CountedGuarded : private Guarded<T> {
 public:
  template <typename... Args>
  explicit CountedGuarded(std::string name, Args&&... args)
      : Guarded<T>(std::move(name), std::forward<Args>(args)...) {}

  Result<GuardedLock<T>> lock() {
    auto guard = Guarded<T>::lock();
    if (guard.ok()) ++holds_;
    return guard;
  }
  GuardedLock<T> lock_ignoring_poison() {
    auto guard = Guarded<T>::lock_ignoring_poison();
    ++holds_;
    return guard;
  }
  using Guarded<T>::is_poisoned;
  using Guarded<T>::name;

  // Holds granted so far, this one included; read only under a hold.
  uint64_t holds() const { return holds_; }

 private:
  uint64_t holds_ = 0;
};

}  // namespace varnok
