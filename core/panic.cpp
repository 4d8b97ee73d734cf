#include "core/panic.h"

#include <pthread.h>

#include <exception>
#include <memory>

namespace varnok {

void panic(std::string_view message) { throw Panic{std::string(message)}; }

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
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return outcome_ ? std::move(*outcome_) : std::nullopt;
}

}  // namespace varnok
