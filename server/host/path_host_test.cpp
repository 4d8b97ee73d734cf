#include "server/host/path_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string_view>

#include "core/persist/test_world.h"

namespace varnok::host {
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

  SteerAnswer walk_east(int32_t headroom = 2) {
    return host.next_step("overworld", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, headroom);
  }

  std::shared_ptr<WorldLease> lease = std::make_shared<WorldLease>();
  std::shared_ptr<std::atomic<uint32_t>> pool = std::make_shared<std::atomic<uint32_t>>(path::kPoolPerTick);
  PathHost host{lease, std::make_shared<const std::vector<MaterialId>>(std::vector<MaterialId>{3}), pool};  // m:grass
};

TEST_F(SteeringTest, ATargetWithinReachHasArrivedWhateverItsHeight) {
  lend({});
  EXPECT_EQ(host.next_step("overworld", {2.5, 1.0, 2.5}, {2.5, 40.0, 3.0}, 2), (SteerAnswer{{0, 0}, false, 1}));
  EXPECT_EQ(host.next_step("overworld", {2.5, 1.0, 2.5}, {3.1, 1.0, 2.5}, 2).state, SteerAnswer::Going);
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
  EXPECT_EQ(host.next_step("overworld", {40.5, 1.0, 2.5}, {50.5, 1.0, 2.5}, 2), (SteerAnswer{{1, 0}, false, 0}));
  EXPECT_EQ(host.next_step("nether", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, 2), (SteerAnswer{{1, 0}, false, 0}));
  // Outside the coordinate range.
  EXPECT_FALSE(host.next_step("overworld", {60000.5, 1.0, 2.5}, {60010.5, 1.0, 2.5}, 2).jump);
}

TEST_F(SteeringTest, ThePortAnswersNothingWithoutAWorldAndOtherwiseTheStep) {
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, 2), std::nullopt);
  lend({{1, BlockState::uniform(2)}});
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, 2), (script::SteerStep{{1, 0}, true, false}));
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {2.5, 1.0, 2.9}, 2), (script::SteerStep{{0, 0}, false, true}));
  // The sky above the chunk is not resident, so no clearance that tall is
  // ever clear; a clearance wrapping to a negative headroom would jump.
  EXPECT_EQ(host.steer("overworld", {2.5, 1.0, 2.5}, {10.5, 1.0, 2.5}, UINT32_MAX),
            (script::SteerStep{{1, 0}, false, false}));
}

// Routes over a stone floor of 8 by 8 chunks (standing places at block y = 0,
// x and z 0 to 127) and an island of one chunk at x 160 to 175 that no walk
// reaches: the chunks between are not resident, so closed.
class RouteTest : public testing::TestWorld {
 protected:
  void SetUp() override {
    world::ServerWorld world(open({"m:stone"}), 1);
    const MaterialId stone = material("m:stone");
    const auto column = [&](int32_t cx, int32_t cz) {
      for (const auto& [cy, m] : {std::pair{-1, stone}, std::pair{0, kAir}}) {
        const ChunkPos at{cx, cy, cz};
        ASSERT_TRUE(world.adopt_generated_chunk("overworld", at, {Chunk::uniform(at, m), std::nullopt, false}).ok());
      }
    };
    for (int32_t cx = 0; cx < 8; ++cx)
      for (int32_t cz = 0; cz < 8; ++cz) column(cx, cz);
    column(10, 0);
    lease->lend(std::move(world));
  }

  static constexpr script::Point kFloor{5.5, 0.0, 5.5};
  static constexpr script::Point kIsland{165.5, 0.0, 5.5};

  std::shared_ptr<WorldLease> lease = std::make_shared<WorldLease>();
  std::shared_ptr<std::atomic<uint32_t>> pool = std::make_shared<std::atomic<uint32_t>>(path::kPoolPerTick);
  PathHost host{lease, std::make_shared<const std::vector<MaterialId>>(), pool};
};

TEST_F(RouteTest, NoWorldWhileNothingIsLent) {
  lease->take_back();
  const auto route = host.find_path("overworld", kFloor, {9.5, 0, 5.5}, PathOptions{});
  ASSERT_FALSE(route.ok());
  EXPECT_EQ(route.error().kind, PathError::Kind::NoWorld);
  EXPECT_EQ(pool->load(), path::kPoolPerTick);
}

TEST_F(RouteTest, AnswersWithoutSearchingWhenTheEndsRuleItOut) {
  using Kind = PathError::Kind;
  struct Case {
    const char* name;
    uint32_t pool;
    script::Point from, to;
    std::optional<Kind> error;  // none: the one-block route at `from`
    std::string_view domain = "overworld";
  };
  const std::vector<Case> cases = {
      {"an empty pool", 0, kFloor, {9.5, 0, 5.5}, Kind::Budget},
      {"a coordinate that is not a number", 8000, kFloor, {NAN, 0, 5.5}, Kind::Unreachable},
      {"an infinite start", 8000, {5.5, -INFINITY, 5.5}, kFloor, Kind::Unreachable},
      {"ends 193 blocks apart", 8000, kFloor, {5.5, 0, 198.5}, Kind::Unreachable},
      {"a start below the bound", 8000, {-60000.5, 0, 5.5}, {-59999.5, 0, 5.5}, Kind::Unreachable},
      {"a goal beyond the bound", 8000, {59999.5, 0, 5.5}, {60000.5, 0, 5.5}, Kind::Unreachable},
      {"a domain that does not exist", 8000, kFloor, {9.5, 0, 5.5}, Kind::Unreachable, "nether"},
      {"the start is the goal", 8000, {5.2, 0.7, 5.9}, {5.8, 0.1, 5.1}, std::nullopt},
      {"the start is the goal in the air", 8000, {5.5, 40, 5.5}, {5.5, 40.5, 5.5}, std::nullopt},
  };
  for (const Case& c : cases) {
    pool->store(c.pool);
    const auto route = host.find_path(c.domain, c.from, c.to, PathOptions{});
    if (c.error) {
      ASSERT_FALSE(route.ok()) << c.name;
      EXPECT_EQ(route.error().kind, *c.error) << c.name;
    } else {
      ASSERT_TRUE(route.ok()) << c.name;
      const BlockPos at{static_cast<int32_t>(std::floor(c.from[0])), static_cast<int32_t>(std::floor(c.from[1])),
                        static_cast<int32_t>(std::floor(c.from[2]))};
      EXPECT_EQ(route.value(), std::vector<BlockPos>{at}) << c.name;
    }
    EXPECT_EQ(pool->load(), c.pool) << c.name << ": nothing was expanded";
  }
}

TEST_F(RouteTest, ASearchSpendsItsBudgetWithinWhatThePoolHasLeft) {
  // The island is never reached, so each search runs until its budget is
  // spent; the expansion that finds it spent counts too.
  struct Case {
    uint32_t budget, pool, left;
  };
  const std::vector<Case> cases = {
      {0, 8000, 8000 - 2001},        // 0 means the default
      {300, 8000, 8000 - 301},
      {50000, 20000, 20000 - 10001},  // never more than the most one search may make
      {0, 700, 0},                    // never more than the pool holds
      {5000, 1, 0},
  };
  for (const Case& c : cases) {
    pool->store(c.pool);
    const auto route = host.find_path("overworld", kFloor, kIsland, PathOptions{c.budget, 2, 1, 3});
    ASSERT_FALSE(route.ok()) << c.budget << " of " << c.pool;
    EXPECT_EQ(route.error().kind, PathError::Kind::Budget) << c.budget << " of " << c.pool;
    EXPECT_EQ(pool->load(), c.left) << c.budget << " of " << c.pool;
  }
}

TEST_F(RouteTest, AFoundRouteTakesItsExpansionsOutOfTheSharedPool) {
  const auto route = host.find_path("overworld", kFloor, {5.5, 0, 9.5}, PathOptions{});
  ASSERT_TRUE(route.ok()) << route.error().message();
  EXPECT_EQ(route.value(), (std::vector<BlockPos>{{5, 0, 5}, {5, 0, 6}, {5, 0, 7}, {5, 0, 8}, {5, 0, 9}}));
  const uint32_t spent = path::kPoolPerTick - pool->load();
  EXPECT_GE(spent, 4u);
  EXPECT_LT(spent, 100u);

  // The next search of the tick sees what is left.
  pool->store(3);
  const auto cut = host.find_path("overworld", kFloor, {5.5, 0, 9.5}, PathOptions{});
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, PathError::Kind::Budget);
  EXPECT_EQ(pool->load(), 0u);
}

}  // namespace
}  // namespace varnok::host
