// The render thread: the one thread that calls the GL for an instance.
#include <SDL2/SDL.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "client/gpu/gl_internal.h"

namespace varnok::client::gpu {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RenderThread::RenderThread(SDL_Window* window, void* context) : window_(window), context_(context) {
  std::unique_lock lock(mutex_);
  bool ready = false;
  thread_ = std::thread([this, &ready] {
    bool current = SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) == 0;
    {
      std::lock_guard guard(mutex_);
      started_ = current;
      id_ = std::this_thread::get_id();
      ready = true;
      if (!current) stopping_ = true;
    }
    done_.notify_all();
    if (current) loop();
  });
  done_.wait(lock, [&] { return ready; });
}

RenderThread::~RenderThread() { stop(); }

void RenderThread::loop() {
  std::vector<Work> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (pending_.empty() && !stopping_) {
      idle_ = true;
      wake_.wait(lock);
    }
    idle_ = false;
    if (pending_.empty()) break;
    batch.swap(pending_);
    lock.unlock();
    for (Work& work : batch) {
      work.run();
      const uint64_t bytes = work.bytes();
      // What the item held goes here, on this thread: objects it kept alive are deleted
      // with the context current.
      work = Work();
      lock.lock();
      ++finished_;
      queued_bytes_ -= bytes;
      const bool wanted = finished_ >= wake_at_ || (room_waiters_ > 0 && bytes > 0);
      if (wanted) wake_at_ = UINT64_MAX;  // waiters still short of their place set it again
      lock.unlock();
      if (wanted) done_.notify_all();
    }
    batch.clear();
    lock.lock();
  }
  lock.unlock();
  SDL_GL_MakeCurrent(window_, nullptr);
  // SDL keeps per-thread state (the current context, the last error) that only its own threads
  // free on their way out.
  SDL_TLSCleanup();
}

uint64_t RenderThread::post(Work work) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return 0;  // `work` is dropped here, outside the lock: what it holds may post in turn
  }
  const uint64_t bytes = work.bytes();
  if (queued_bytes_ > 0 && queued_bytes_ + bytes > cap_) {
    ++room_waiters_;
    done_.wait(lock, [&] { return queued_bytes_ == 0 || queued_bytes_ + bytes <= cap_ || stopping_; });
    --room_waiters_;
    if (stopping_) {
      lock.unlock();
      return 0;
    }
  }
  queued_bytes_ += bytes;
  pending_.push_back(std::move(work));
  const uint64_t place = ++posted_;
  const bool wake = idle_;
  idle_ = false;
  lock.unlock();
  if (wake) wake_.notify_one();
  return place;
}

void RenderThread::wait_for(uint64_t place) {
  std::unique_lock lock(mutex_);
  while (finished_ < place && !stopped_) {
    wake_at_ = std::min(wake_at_, place);
    done_.wait(lock);
  }
}

bool RenderThread::run(Work work) {
  if (on_this_thread()) {
    work.run();
    return true;
  }
  bool ran = false;
  Work marked([&ran, inner = std::move(work)]() mutable {
    inner.run();
    ran = true;
  });
  const uint64_t place = post(std::move(marked));
  if (place == 0) return false;
  wait_for(place);
  return ran;
}

void RenderThread::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<Work> left;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    left.swap(pending_);  // empty unless the thread never started
  }
  done_.notify_all();
  left.clear();
}

bool RenderThread::stopped() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

uint64_t RenderThread::set_cap(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  return std::exchange(cap_, bytes);
}

uint64_t RenderThread::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

bool gl_here(const std::shared_ptr<DeviceState>& device) {
  return device && device->thread && device->thread->on_this_thread();
}

}  // namespace varnok::client::gpu
