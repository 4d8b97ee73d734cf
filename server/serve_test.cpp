#include "server/serve.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/log.h"
#include "server/shutdown.h"

namespace varnok {
namespace {

// Runs a server whose simulation is stuck inside its first tick, as a host
// call that never returns would leave it, and sends `signals` SIGINTs once
// the stop handler is in place. Ends the process: 0 or 2 when the serve
// returned (which it must not), else whatever the stop decided.
[[noreturn]] void serve_with_a_stuck_simulation(const std::filesystem::path& dir, int signals) {
  log::init(log::Filter::info(), {log::Output::Stderr, false});
  ServerOptions options;
  options.seed = 1;
  options.world_path = dir / "world";
  options.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  auto served = serve_until_stopped(options, [signals](tick::Phase) {
    for (;;) {
      struct sigaction current {};
      ::sigaction(SIGINT, nullptr, &current);
      if (current.sa_handler != SIG_DFL) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < signals; ++i) {
      ::kill(::getpid(), SIGINT);
      // Far apart enough that the first is taken before the second comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  std::_Exit(served.ok() ? 0 : 2);
}

// The stuck server's world: the child that runs it ends without cleaning up,
// so it works in a folder named after the test process, which removes it.
std::filesystem::path stuck_world_dir(pid_t test_process) {
  return std::filesystem::temp_directory_path() / ("varnok-stuck-stop-" + std::to_string(test_process));
}

class ServeDeathTest : public ::testing::Test {
 protected:
  ServeDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  ~ServeDeathTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(stuck_world_dir(::getpid()), ignored);
  }
};

// The stuck tick never sees the stop flag: after the grace time the program
// ends on its own with the unclean text instead of waiting forever.
TEST_F(ServeDeathTest, AStopTheSimulationNeverSeesEndsUncleanAfterTheGraceTime) {
  EXPECT_EXIT(serve_with_a_stuck_simulation(stuck_world_dir(::getppid()), 1), ::testing::ExitedWithCode(1),
              "the server did not shut down cleanly; the last save may be incomplete.*"
              "reason=the simulation did not stop in time");
}

TEST_F(ServeDeathTest, ASecondSignalEndsTheStopAtOnce) {
  EXPECT_EXIT(serve_with_a_stuck_simulation(stuck_world_dir(::getppid()), 2), ::testing::ExitedWithCode(1),
              "the server did not shut down cleanly; the last save may be incomplete.*reason=a second stop signal");
}

}  // namespace
}  // namespace varnok
