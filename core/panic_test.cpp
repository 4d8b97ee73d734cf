/*
 * Exercises panics end to end: from a worker to its owner, through a held guard into poisoning,
 * and through the process's hook. Workers are joined before their effects are checked, so the
 * results do not depend on timing. The hook test replaces state shared by the whole process and
 * puts the earlier hook back at its end.
 */
#include "core/panic.h"

#include <gtest/gtest.h>

#include <future>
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
  // Leaving the scope normally releases the guard without poisoning the value.
  EXPECT_FALSE(store.is_poisoned());

  auto worker = OwnedThread::spawn("simulation", [&] {
    auto guard = store.lock().value();
    *guard = 3;
    // The guard is destroyed while this unwinds; it sees more exceptions in flight than when it
    // was made, and so marks the store poisoned.
    panic("invariant broken mid-update");
  });
  ASSERT_TRUE(worker.join().has_value());
  EXPECT_TRUE(store.is_poisoned());

  auto again = store.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "the light store is poisoned");
  // The refused lock above has already released the mutex, so this does not deadlock. Poisoning
  // rolls nothing back: the worker's 3 is still there.
  EXPECT_EQ(*store.lock_ignoring_poison(), 3);
}

// A try takes a free lock, never waits for a holder on another thread, and
// gives nothing once the value is poisoned.
TEST(Guarded, ATryNeitherWaitsForAHolderNorTakesAPoisonedValue) {
  Guarded<int> names("the identity registry", 1);
  {
    auto first = names.try_lock();
    ASSERT_TRUE(first.has_value());
    **first = 2;
  }

  // The first promise tells the test that the guard is held, and the second keeps the holder
  // waiting until the try has been made.
  std::promise<void> held, done;
  auto holder = OwnedThread::spawn("login", [&] {
    auto guard = names.lock().value();
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  EXPECT_FALSE(names.try_lock().has_value());
  done.set_value();
  ASSERT_FALSE(holder.join().has_value());
  auto free_again = names.try_lock();
  ASSERT_TRUE(free_again.has_value());
  EXPECT_EQ(**free_again, 2);
  // Releases the mutex; otherwise the next worker would wait for it forever, and so would the
  // join.
  free_again.reset();

  auto breaker = OwnedThread::spawn("simulation", [&] {
    auto guard = names.lock().value();
    panic("invariant broken mid-update");
  });
  ASSERT_TRUE(breaker.join().has_value());
  EXPECT_FALSE(names.try_lock().has_value());
}

TEST(PanicHook, RunsOnThePanickingThreadWithTheCallersPlaceThenUnwinds) {
  std::vector<std::string> seen;
  PanicHook before = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) {
    // The message is copied because PanicInfo holds only a view of it.
    seen.push_back(std::string(info.message) + "@" + info.location.file_name() + ":" +
                   std::to_string(info.location.line()));
    panic("a panic inside the hook runs no hook");  // swallowed; the first panic goes on
  });
  // The panic must stay on the line right below this one for the number to match.
  unsigned line = __LINE__ + 1;
  auto outcome = catch_panic([] { panic("lost a slot"); });
  EXPECT_EQ(outcome, "lost a slot");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "lost a slot@" + std::string(__FILE__) + ":" + std::to_string(line));

  // Taking the hook puts the default back, which prints to standard error.
  PanicHook taken = take_panic_hook();
  ASSERT_TRUE(taken);
  testing::internal::CaptureStderr();
  catch_panic([] { panic("said aloud"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("panicked at " + std::string(__FILE__) + ":"), std::string::npos) << err;
  EXPECT_NE(err.find("\nsaid aloud\n"), std::string::npos) << err;
  set_panic_hook(std::move(before));
}

}  // namespace
}  // namespace varnok
