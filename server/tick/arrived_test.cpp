#include "server/tick/arrived.h"

#include <gtest/gtest.h>

#include <set>

namespace varnok::tick {
namespace {

// A clock that only moves when a chunk is lit, by that chunk's cost.
struct StepClock {
  Clock::time_point t{};
  Clock::time_point now() const { return t; }
};

std::vector<ChunkPos> row(int n) {
  std::vector<ChunkPos> out;
  for (int i = 0; i < n; ++i) out.push_back({i, 0, 0});
  return out;
}

TEST(ArrivedLight, AHundredChunksOfAMillisecondEachLightEightAndDeferTheRestInOrder) {
  StepClock clock;
  std::vector<ChunkPos> lit;
  const auto arrived = row(100);
  ArrivedLight pass = light_arrived(
      arrived, [](ChunkPos) { return false; },
      [&](ChunkPos p) {
        lit.push_back(p);
        clock.t += std::chrono::milliseconds(1);
      },
      [&] { return clock.now(); });
  EXPECT_EQ(pass.lit, 8u);
  EXPECT_EQ(lit, std::vector<ChunkPos>(arrived.begin(), arrived.begin() + 8));
  EXPECT_EQ(pass.deferred, std::vector<ChunkPos>(arrived.begin() + 8, arrived.end()));
}

TEST(ArrivedLight, AnAlreadyLitChunkIsSkippedAndTheFirstChunkIsLitWhateverItCosts) {
  StepClock clock;
  const std::set<ChunkPos> has{{1, 0, 0}};
  std::vector<ChunkPos> lit;
  ArrivedLight pass = light_arrived(
      row(4), [&](ChunkPos p) { return has.contains(p); },
      [&](ChunkPos p) {
        lit.push_back(p);
        clock.t += std::chrono::milliseconds(20);
      },
      [&] { return clock.now(); });
  EXPECT_EQ(lit, (std::vector<ChunkPos>{{0, 0, 0}}));
  EXPECT_EQ(pass.deferred, (std::vector<ChunkPos>{{2, 0, 0}, {3, 0, 0}}));
}

}  // namespace
}  // namespace varnok::tick
