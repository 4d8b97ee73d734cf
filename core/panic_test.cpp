#include "core/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnok {
namespace {

TEST(OwnedThread, OwnerLearnsOfAPanicOnTheWorker) {
  auto worker = OwnedThread::spawn("worldgen-0", [] { panic("the chunk palette lost a slot"); });
  auto outcome = worker.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "the chunk palette lost a slot");

  auto clean = OwnedThread::spawn("clean", [] {});
  EXPECT_FALSE(clean.join().has_value());

  auto thrower = OwnedThread::spawn("thrower", [] { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrower.join().value_or(""), "unexpected exception: boom");
}

TEST(Guarded, PanicWhileHeldPoisonsTheLock) {
  Guarded<int> store("the light store", 1);
  {
    auto guard = store.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 2;
  }
  EXPECT_FALSE(store.is_poisoned());

  auto worker = OwnedThread::spawn("simulation", [&] {
    auto guard = store.lock().value();
    *guard = 3;
    panic("invariant broken mid-update");
  });
  ASSERT_TRUE(worker.join().has_value());
  EXPECT_TRUE(store.is_poisoned());

  auto again = store.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "the light store is poisoned");
  EXPECT_EQ(*store.lock_ignoring_poison(), 3);
}

}  // namespace
}  // namespace varnok
