/*
 * Carries a broken invariant from the place that found it to the thread's owner. panic runs the
 * hook and throws, catch_panic at the bottom of the thread turns the exception into text, and join
 * hands that text over. The hook is shared by the process under a mutex, while the guard against
 * nested hooks belongs to each thread.
 */
#include "core/panic.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace varnok {

namespace {

std::mutex hook_mutex;
std::shared_ptr<const PanicHook> installed_hook;
// A panic inside a hook runs no hook again.
thread_local bool in_hook = false;

void default_hook(const PanicInfo& info) {
  char name[32] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%.*s\n", name, info.location.file_name(),
               static_cast<unsigned>(info.location.line()), static_cast<unsigned>(info.location.column()),
               static_cast<int>(info.message.size()), info.message.data());
}

}  // namespace

void panic(std::string_view message, std::source_location where) {
  if (!in_hook) {
    in_hook = true;
    std::shared_ptr<const PanicHook> hook;
    {
      // Only the pointer is copied under the lock. The hook runs after it is released, so a hook
      // may itself call set_panic_hook without deadlocking, and the copy keeps it alive if another
      // thread replaces it.
      std::lock_guard lock(hook_mutex);
      hook = installed_hook;
    }
    // Whatever the hook throws ends here, so in_hook is reset and the first panic still unwinds
    // with its own message.
    try {
      PanicInfo info{message, where};
      if (hook && *hook) {
        (*hook)(info);
      } else {
        default_hook(info);
      }
    } catch (...) {
    }
    in_hook = false;
  }
  throw Panic{std::string(message)};
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex);
  std::shared_ptr<const PanicHook> taken = std::exchange(installed_hook, nullptr);
  if (taken && *taken) return *taken;
  return [](const PanicInfo& info) { default_hook(info); };
}

void set_panic_hook(PanicHook hook) {
  auto shared = std::make_shared<const PanicHook>(std::move(hook));
  std::lock_guard lock(hook_mutex);
  installed_hook = std::move(shared);
}

void set_current_thread_name(std::string_view name) {
  std::string short_name(name.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

std::optional<std::string> catch_panic(const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const Panic& p) {
    return p.message;
  } catch (const std::exception& e) {
    return std::string("unexpected exception: ") + e.what();
  } catch (...) {
    return std::string("unexpected exception of unknown type");
  }
}

OwnedThread OwnedThread::spawn(std::string name, std::function<void()> body) {
  OwnedThread t;
  t.name_ = std::move(name);
  // On the heap so that the address the thread writes to stays valid when the OwnedThread is
  // moved.
  t.outcome_ = std::make_unique<std::optional<std::string>>();
  auto* outcome = t.outcome_.get();
  t.thread_ = std::thread([outcome, thread_name = t.name_, body = std::move(body)] {
    set_current_thread_name(thread_name);
    *outcome = catch_panic(body);
  });
  return t;
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread terminates the process, and the old thread still
    // writes to the old outcome_, so it must end before either is replaced.
    if (thread_.joinable()) thread_.join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

OwnedThread::~OwnedThread() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> OwnedThread::join() {
  // A second join gives nothing, even if the thread panicked.
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return outcome_ ? std::move(*outcome_) : std::nullopt;
}

}  // namespace varnok
