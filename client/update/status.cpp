/*
 * Owns the updater's threads and guards the status they publish. All threads go into one
 * process-wide list, which can be waited for as it is or told to give up first through a flag that
 * transfers poll. A status is replaced as a whole under the lock in UpdateShared, and readers get
 * a copy, so they cannot see a half-written one.
 */
#include "client/update/status.h"

#include <mutex>
#include <thread>
#include <vector>

#include "client/install_root.h"

#ifndef VARNOK_UPDATE_URL
#define VARNOK_UPDATE_URL ""
#endif
#ifndef VARNOK_UPDATE_KEY
#define VARNOK_UPDATE_KEY ""
#endif

namespace varnok::client::update {
namespace {

class UpdateThreads {
 public:
  void spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([body = std::move(body)] {
      set_current_thread_name("varnok-update");
      // An exception leaving a thread's function would terminate the process, so the body runs
      // inside catch_panic.
      catch_panic(body);
    });
  }

  // Takes the list out under the lock and joins without it, so a running body can still call
  // spawn. A thread spawned after the swap is not waited for. An updater thread must not call
  // this, as it would join itself.
  void join_all() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  void abandon_all() {
    // Raised before joining so that running transfers stop early, and lowered afterwards so that
    // later ones can run.
    abandoning_.store(true);
    join_all();
    abandoning_.store(false);
  }

  bool abandoning() const { return abandoning_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::atomic<bool> abandoning_{false};
};

// Never destroyed: a thread may still look at it while the process's statics go.
UpdateThreads& update_threads() {
  static UpdateThreads& threads = *new UpdateThreads;
  return threads;
}

}  // namespace

UpdateSettings UpdateSettings::built_in() {
  UpdateSettings s;
  s.manifest_url = VARNOK_UPDATE_URL;
  s.trusted_key = VARNOK_UPDATE_KEY;
  return s;
}

std::string UpdateError::to_string() const {
  switch (kind) {
    case Kind::NotConfigured: return "this build does not check for updates";
    case Kind::Fetch:
    case Kind::Rejected: return message;
    case Kind::Write: return "cannot write the update to " + path + ": " + io;
    case Kind::Abandoned: return "the program ended first";
  }
  return {};
}

UpdateStatus UpdateStatus::available(std::string version, uint64_t size) {
  UpdateStatus s = of(State::Available);
  s.version = std::move(version);
  s.size = size;
  return s;
}

UpdateStatus UpdateStatus::downloading(uint64_t done, uint64_t total) {
  UpdateStatus s = of(State::Downloading);
  s.done = done;
  s.total = total;
  return s;
}

UpdateStatus UpdateStatus::staged(std::string version) {
  UpdateStatus s = of(State::Staged);
  s.version = std::move(version);
  return s;
}

UpdateStatus UpdateStatus::failed(std::string message) {
  UpdateStatus s = of(State::Failed);
  s.message = std::move(message);
  return s;
}

UpdateHandle UpdateStatus::new_shared() { return new_shared_with(install_root(), UpdateSettings::built_in()); }

UpdateHandle UpdateStatus::new_shared_with(std::optional<std::filesystem::path> root, UpdateSettings settings) {
  return UpdateHandle{std::move(root), std::make_shared<UpdateShared>(std::move(settings))};
}

UpdateStatus UpdateStatus::get(const UpdateHandle& handle) {
  auto held = handle.shared->status.lock();
  // If no lock is obtained, readers see idle and set drops its value.
  if (!held) return idle();
  return **held;
}

void UpdateStatus::set(UpdateShared& shared, UpdateStatus value) {
  auto held = shared.status.lock();
  if (held) **held = std::move(value);
}

void join_update_threads() { update_threads().join_all(); }

void abandon_update_threads() { update_threads().abandon_all(); }

bool update_threads_abandoned() { return update_threads().abandoning(); }

void spawn_update_thread(std::function<void()> body) { update_threads().spawn(std::move(body)); }

}  // namespace varnok::client::update
