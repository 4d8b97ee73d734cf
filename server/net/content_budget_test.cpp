#include "server/net/content_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace varnok::content {
namespace {

using std::chrono::milliseconds;
using Clock = NetworkBudget::Clock;

// A bucket starts full, fills at its rate up to the burst and no further,
// and a clock that goes back fills nothing.
TEST(NetworkBudget, ABucketFillsAtItsRateUpToItsBurst) {
  NetworkBudget budget({.burst = 1000, .per_second = 100, .networks = 8});
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(budget.take("a", 1000, t0));
  EXPECT_FALSE(budget.take("a", 1, t0));
  EXPECT_TRUE(budget.take("b", 600, t0)) << "each network has its own";
  EXPECT_FALSE(budget.take("a", 50, t0 + milliseconds(499)));
  EXPECT_TRUE(budget.take("a", 50, t0 + milliseconds(500)));
  EXPECT_FALSE(budget.take("a", 1, t0 + milliseconds(400))) << "back in time";
  // A long wait fills it to the burst, not past it.
  EXPECT_FALSE(budget.take("a", 1001, t0 + std::chrono::hours(2)));
  EXPECT_TRUE(budget.take("a", 1000, t0 + std::chrono::hours(2)));
}

// Networks whose bucket is full again are forgotten; past the bound the
// newcomers share one bucket, so ever new networks cannot each start full.
TEST(NetworkBudget, TheRecordIsBoundedAndTheNetworksPastItShareOneBucket) {
  NetworkBudget budget({.burst = 1000, .per_second = 100, .networks = 4});
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(budget.take(std::string("n").append(std::to_string(i)), 1000, t0));
  EXPECT_TRUE(budget.take("new 0", 1000, t0));
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(budget.take("new " + std::to_string(i), 1, t0)) << i;
  EXPECT_LE(budget.networks(), 5u);
  // Once the first four are full again they make room for others.
  const Clock::time_point later = t0 + std::chrono::seconds(10);
  EXPECT_TRUE(budget.take("late", 1000, later));
  EXPECT_LE(budget.networks(), 5u);
}

// The networks of pullers that have gone are forgotten once their buckets
// have filled again and the clock has moved on, however few networks are on
// record; one that is still filling is kept, and a forgotten one comes back
// full, as it would have been.
TEST(NetworkBudget, NetworksWhoseBucketsFilledAgainAreForgottenAsTheClockMovesOn) {
  NetworkBudget budget({.burst = 1000, .per_second = 100, .networks = 64});
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.take("gone " + std::to_string(i), 1000, t0));
  EXPECT_TRUE(budget.take("staying", 1000, t0 + std::chrono::seconds(9)));
  EXPECT_EQ(budget.networks(), 4u);
  // The three are full again at ten seconds; the one that stays is not.
  const Clock::time_point later = t0 + std::chrono::seconds(10);
  EXPECT_FALSE(budget.take("staying", 1000, later));
  EXPECT_EQ(budget.networks(), 1u);
  EXPECT_TRUE(budget.take("gone 0", 1000, later));
  EXPECT_FALSE(budget.take("gone 0", 1, later));
}

}  // namespace
}  // namespace varnok::content
