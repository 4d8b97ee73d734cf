// A value behind a reader-writer lock that, like `Guarded`, is poisoned when
// a panic unwinds through a writer: its invariants may be half-updated, so
// later lockers get "<name> is poisoned" instead of the value.
#pragma once

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/panic.h"

namespace varnok {

template <typename T>
class RwGuarded;

template <typename T>
class RwWriteLock {
 public:
  RwWriteLock(RwWriteLock&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
  RwWriteLock(const RwWriteLock&) = delete;
  RwWriteLock& operator=(const RwWriteLock&) = delete;
  RwWriteLock& operator=(RwWriteLock&&) = delete;
  ~RwWriteLock() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
  }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

 private:
  friend class RwGuarded<T>;
  explicit RwWriteLock(RwGuarded<T>& owner)
      : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
  RwGuarded<T>* owner_;
  std::unique_lock<std::shared_mutex> lock_;
  int exceptions_;
};

template <typename T>
class RwReadLock {
 public:
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  friend class RwGuarded<T>;
  RwReadLock(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

template <typename T>
class RwGuarded {
 public:
  template <typename... Args>
  explicit RwGuarded(std::string name, Args&&... args) : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  RwGuarded(const RwGuarded&) = delete;
  RwGuarded& operator=(const RwGuarded&) = delete;

  Result<RwWriteLock<T>> write() {
    RwWriteLock<T> guard(*this);
    if (poisoned_) return Error(name_ + " is poisoned");
    return guard;
  }
  Result<RwReadLock<T>> read() {
    RwReadLock<T> guard(mutex_, value_);
    if (poisoned_) return Error(name_ + " is poisoned");
    return guard;
  }
  const std::string& name() const { return name_; }

 private:
  friend class RwWriteLock<T>;
  std::string name_;
  std::shared_mutex mutex_;
  bool poisoned_ = false;  // written only under the exclusive lock
  T value_;
};

// A lock the simulation cannot do without: a poisoned one means another
// thread panicked while holding it, and the caller stops with the lock's name.
template <typename Lock>
Lock must_lock(Result<Lock> lock, const char* which) {
  if (!lock.ok()) panic(std::string(which) + ": " + lock.error().message());
  return std::move(lock).value();
}

}  // namespace varnok
