#include "server/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/persist/test_dir.h"
#include "server/serve.h"

namespace varnok::shutdown {
namespace {

// One test: the handler is installable once per process.
TEST(ShutdownSignal, SignalsBecomeStopRequestsAndASecondInstallIsRefused) {
  auto installed = install_signal();
  ASSERT_TRUE(installed.ok());
  auto& receiver = *installed;

  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(receiver.recv_for(std::chrono::seconds(10)).ok());

  // Each later signal is one more stop request; the first is enough.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_TRUE(receiver.recv_for(std::chrono::seconds(10)).ok());

  auto second = install_signal();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_string(),
            "could not install shutdown handler\n  caused by: Ctrl-C error: Ctrl-C signal handler already registered");

  // A server that then starts has no way to be stopped in order: it is
  // stopped again at once, its world saved, and the run reported as failed.
  testing::TestDir dir;
  ServerOptions options;
  options.seed = 5;
  options.world_path = dir / "world";
  options.bind_addr = *net::SocketAddr::parse("127.0.0.1:0");
  log::Capture capture;
  auto served = serve_until_stopped(options);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().to_string(), second.error().to_string());
  EXPECT_TRUE(capture.with_message("server running — waiting for shutdown signal (ctrl-c or SIGTERM)").empty());
  EXPECT_EQ(capture.with_message("simulation stopped").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "world" / "world.sqlite"));
}

// Each way a stop can be asked for ends the wait on its own; a wait that
// missed one would hang here.
TEST(ShutdownSignal, WaitEndsOnASignalAClosedChannelOrTheStopFlag) {
  enum class Ask { Signal, SendersGone, StopFlag };
  for (Ask ask : {Ask::Signal, Ask::SendersGone, Ask::StopFlag}) {
    SCOPED_TRACE(static_cast<int>(ask));
    auto [sender, receiver] = mpsc::channel<Signal>(1);
    std::optional<mpsc::Sender<Signal>> kept(std::move(sender));
    SimControl control;
    if (ask == Ask::Signal) {
      ASSERT_TRUE(kept->try_send(Signal{}).ok());
    }
    if (ask == Ask::SendersGone) kept.reset();
    if (ask == Ask::StopFlag) control.stop.store(true);
    wait_for_stop(receiver, control);
  }
}

}  // namespace
}  // namespace varnok::shutdown
