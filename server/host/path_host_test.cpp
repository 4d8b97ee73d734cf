#include "server/host/path_host.h"

#include <gtest/gtest.h>

#include "core/persist/test_world.h"

namespace varnok {
namespace {

constexpr uint32_t kBottomLayer = 0x1C0E07;  // the nine cells with y = 0

class SteeringTest : public testing::TestWorld {
 protected:
  // A stone floor at block y = 0 of chunk (0, 0, 0), and whatever the case puts
  // in front of the walker at block (3, 1..2, 2).
  void lend(const std::vector<std::pair<int, BlockState>>& ahead) {
    world::ServerWorld world(open({"m:stone", "m:grass"}), 1);
    Chunk chunk = Chunk::uniform({0, 0, 0}, kAir);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) chunk.set_block({x, 0, z}, BlockState::uniform(stone()));
    for (const auto& [y, state] : ahead) chunk.set_block({3, y, 2}, state);
    ASSERT_TRUE(world.adopt_generated_chunk("overworld", {0, 0, 0}, {std::move(chunk), std::nullopt, false}).ok());
    lease->lend(std::move(world));
  }
  MaterialId stone() const { return material("m:stone"); }

  SteerAnswer walk_east(int32_t headroom = 2) { return host.steer("overworld", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, headroom); }

  std::shared_ptr<WorldLease> lease = std::make_shared<WorldLease>();
  PathHost host{lease, std::make_shared<const std::vector<MaterialId>>(std::vector<MaterialId>{3})};  // m:grass
};

TEST_F(SteeringTest, ATargetWithinReachHasArrivedWhateverItsHeight) {
  lend({});
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {2.5, 40.0, 3.0}, 2), (SteerAnswer{{0, 0}, false, 1}));
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {3.1, 1.0, 2.5}, 2).state, SteerAnswer::Going);
}

TEST_F(SteeringTest, JumpsOnlyForARiseOfMoreThanOneCellWithRoomAbove) {
  const MaterialId grass = 3;
  struct Case {
    const char* name;
    std::vector<std::pair<int, BlockState>> ahead;
    bool jump;
  };
  const std::vector<Case> cases = {
      {"flat ground", {}, false},
      {"a one-cell lip", {{1, BlockState::partial(2, kBottomLayer)}}, false},
      {"a two-cell rise with clear headroom", {{1, BlockState::partial(2, kBottomLayer | kBottomLayer << 3)}}, true},
      {"a full block with clear headroom", {{1, BlockState::uniform(2)}}, true},
      {"a full block under a solid one", {{1, BlockState::uniform(2)}, {2, BlockState::uniform(2)}}, false},
      {"a passable plant", {{1, BlockState::uniform(grass)}, {2, BlockState::uniform(grass)}}, false},
  };
  for (const Case& c : cases) {
    lend(c.ahead);
    const SteerAnswer answer = walk_east();
    EXPECT_EQ(answer.jump, c.jump) << c.name;
    EXPECT_EQ(answer.state, SteerAnswer::Going) << c.name;
    EXPECT_EQ(answer.direction, (std::array<float, 2>{1, 0})) << c.name;
    lease->take_back();
  }
}

TEST_F(SteeringTest, TallBodiesNeedEveryBlockOfTheirHeadroomClear) {
  // Two blocks up, over the step, sits a solid block: room for one, not for two.
  world::ServerWorld world(open({"m:stone", "m:grass"}), 1);
  Chunk chunk = Chunk::uniform({0, 0, 0}, kAir);
  chunk.set_block({3, 1, 2}, BlockState::uniform(stone()));
  chunk.set_block({3, 3, 2}, BlockState::uniform(stone()));
  ASSERT_TRUE(world.adopt_generated_chunk("overworld", {0, 0, 0}, {std::move(chunk), std::nullopt, false}).ok());
  lease->lend(std::move(world));
  EXPECT_TRUE(walk_east(1).jump);
  EXPECT_TRUE(walk_east(0).jump);  // a headroom below one counts as one
  EXPECT_FALSE(walk_east(2).jump);
}

TEST_F(SteeringTest, WithoutAWorldOrItsTerrainTheAnswerSaysSo) {
  EXPECT_EQ(walk_east(), (SteerAnswer{{0, 0}, false, SteerAnswer::NoWorld}));
  lend({{1, BlockState::uniform(2)}});
  // Terrain that is not resident never makes a jump.
  EXPECT_EQ(host.steer("overworld", {40.5, 1.0, 2.5}, {50.5, 1.0, 2.5}, 2), (SteerAnswer{{1, 0}, false, 0}));
  EXPECT_EQ(host.steer("nether", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, 2), (SteerAnswer{{1, 0}, false, 0}));
  // Outside the coordinate range.
  EXPECT_FALSE(host.steer("overworld", {60000.5, 1.0, 2.5}, {60010.5, 1.0, 2.5}, 2).jump);
}

}  // namespace
}  // namespace varnok
