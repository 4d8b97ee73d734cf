// Broken invariants stop the thread: `panic` unwinds it with a `Panic`, the
// thread's owner learns of it through `OwnedThread::join`, and every
// `Guarded<T>` held while the panic unwound becomes poisoned.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/error.h"

namespace varnok {

// Thrown by `panic`. Deliberately not a std::exception, so that code catching
// ordinary exceptions never swallows a broken invariant.
struct Panic {
  std::string message;
};

// What a panic hook is told: the message and where `panic` was called.
struct PanicInfo {
  std::string_view message;
  std::source_location location;
};
using PanicHook = std::function<void(const PanicInfo&)>;

// Runs the panic hook on the calling thread, then unwinds it.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// The process's panic hook, run by every panic before it unwinds. Without one installed the
// default hook prints "thread 'NAME' panicked at FILE:LINE:COLUMN:" and the message to
// standard error. `take_panic_hook` hands back the installed hook (the default one as a
// hook that prints the same) and puts the default back; `set_panic_hook` installs one.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Gives the operating system a thread name; Linux keeps at most 15 bytes, so
// longer names are shortened there only.
void set_current_thread_name(std::string_view name);

// A named thread with one owner. The owner must `join` it (the destructor joins
// too; threads are never detached). A panic, or any other exception escaping the
// body, ends the thread and is handed to the owner as the panic message.
class OwnedThread {
 public:
  OwnedThread() = default;
  static OwnedThread spawn(std::string name, std::function<void()> body);

  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  ~OwnedThread();

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }

  // Waits for the thread; gives the panic message when it panicked.
  std::optional<std::string> join();

 private:
  std::string name_;
  std::thread thread_;
  std::unique_ptr<std::optional<std::string>> outcome_;
};

// Runs `body` and turns a panic (or stray exception) into its message.
std::optional<std::string> catch_panic(const std::function<void()>& body);

template <typename T>
class Guarded;

// Exclusive access to a Guarded<T>. Unwinding through a live guard poisons the
// value, because the invariants it protects may be half-updated.
template <typename T>
class GuardedLock {
 public:
  GuardedLock(GuardedLock&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
        exceptions_(other.exceptions_) {}
  GuardedLock(const GuardedLock&) = delete;
  GuardedLock& operator=(const GuardedLock&) = delete;
  GuardedLock& operator=(GuardedLock&&) = delete;
  ~GuardedLock() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
  }

  T& operator*() const { return owner_->value_; }
  T* operator->() const { return &owner_->value_; }

 private:
  friend class Guarded<T>;
  explicit GuardedLock(Guarded<T>& owner)
      : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
  GuardedLock(Guarded<T>& owner, std::unique_lock<std::mutex> held)
      : owner_(&owner), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}
  Guarded<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

template <typename T>
class Guarded {
 public:
  // `name` is how errors describe the value, e.g. "the light store".
  template <typename... Args>
  explicit Guarded(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Locks; fails with "<name> is poisoned" once a holder has panicked.
  Result<GuardedLock<T>> lock() {
    GuardedLock<T> guard(*this);
    if (poisoned_) return Error(name_ + " is poisoned");
    return guard;
  }
  // Locks only when that needs no wait; nothing while another holder has it
  // or once a holder has panicked.
  std::optional<GuardedLock<T>> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock() || poisoned_) return std::nullopt;
    return GuardedLock<T>(*this, std::move(held));
  }
  // Locks even when poisoned, for recovery paths that can check the value.
  GuardedLock<T> lock_ignoring_poison() { return GuardedLock<T>(*this); }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }
  const std::string& name() const { return name_; }

 private:
  friend class GuardedLock<T>;
  std::string name_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace varnok
