/*
 * Exercises the runtime with real threads and real time, using promises to know that work has
 * begun and generous limits so that a failure ends the test instead of hanging it. Thread counts
 * are read from Linux's `/proc`.
 */
#include "client/net/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace varnok::client::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

TEST(Runtime, RunsTasksTimersAndBlockingWorkOnItsOwnThreads) {
  // A baseline, since other threads of that name may exist. The later count must be five higher:
  // two workers and three blocking threads.
  const int before = threads_named("varnok-client-n");
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime.ok());

  std::promise<void> ran, fired;
  runtime.value()->spawn([&] { ran.set_value(); });
  runtime.value()->spawn_after(20ms, [&] { fired.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);

  // Three blocking jobs that wait for each other need three threads at once.
  std::atomic<int> arrived{0};
  std::promise<void> all;
  for (int i = 0; i < 3; ++i) {
    runtime.value()->spawn_blocking([&] {
      // The atomic increment gives 3 to one job alone, so the promise is set once; a second set
      // would throw.
      if (++arrived == 3) all.set_value();
      while (arrived < 3) std::this_thread::sleep_for(1ms);
    });
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  // The OS keeps 15 bytes of "varnok-client-net".
  EXPECT_GE(threads_named("varnok-client-n") - before, 5);
  EXPECT_TRUE(runtime.value()->shutdown());
}

TEST(Runtime, ShutdownWaitsOnlySoLongForWorkThatWillNotStop) {
  auto runtime = Runtime::start();
  ASSERT_TRUE(runtime.ok());
  // Shared with a thread that outlives the shutdown.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::promise<void>>();
  auto started_future = started->get_future();
  runtime.value()->spawn_blocking([release, started] {
    started->set_value();
    while (!*release) std::this_thread::sleep_for(1ms);
  });
  // Shutdown drops jobs that have not started, so the job must be running before the limit is
  // tested.
  ASSERT_EQ(started_future.wait_for(10s), std::future_status::ready);
  bool late_ran = false;
  // A pending timer must not hold up the shutdown either.
  runtime.value()->spawn_after(1h, [&] { late_ran = true; });

  const auto start = Clock::now();
  EXPECT_FALSE(runtime.value()->shutdown(200ms));
  EXPECT_LT(Clock::now() - start, 5s);
  // Work queued after the shutdown is dropped.
  bool dropped_ran = false;
  runtime.value()->spawn_blocking([&] { dropped_ran = true; });
  *release = true;
  // The destructor's own shutdown returns at once, as the first call did the work. The released
  // thread was parked and is joined at exit.
  runtime.value().reset();
  EXPECT_FALSE(late_ran);
  EXPECT_FALSE(dropped_ran);
}

}  // namespace
}  // namespace varnok::client::net
