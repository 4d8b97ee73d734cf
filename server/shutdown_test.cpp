#include "server/shutdown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>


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
}

}  // namespace
}  // namespace varnok::shutdown
