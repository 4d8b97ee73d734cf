#include "core/path/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/detgen/rng.h"
#include "core/phys/testing/test_world.h"

namespace varnok {
namespace {

using path::find_path;
using testing::TestChunks;

constexpr MaterialId kStone = 5;
constexpr MaterialId kGrass = 9;
constexpr BlockState kSolid = BlockState::uniform(kStone);

// A domain "overworld" of held air chunks (x and z -1..2, y -1..1) with helpers
// to build terrain; blocks outside the held chunks are closed.
class World : public HeldWorld {
 public:
  World(ChunkPos lo = {-1, -1, -1}, ChunkPos hi = {2, 1, 2}) { chunks.fill_air(lo, hi); }

  const ChunkMap* domain_chunks(std::string_view name) const override {
    return name == "overworld" ? &chunks : nullptr;
  }
  std::span<const MaterialId> passable() const override { return passable_; }

  void solid(BlockPos b) { chunks.set_block(b, kSolid); }
  // A solid floor at y = -1 from (x0, z0) to (x1, z1): standing places at y = 0.
  void floor(int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t z = z0; z <= z1; ++z) solid({x, -1, z});
  }
  // A side view along x at z = 0, walled in at z = ±1 and at both ends, on a
  // floor at y = -1. `rows` go from the top row down to y = 0; '#' is solid.
  void corridor(const std::vector<std::string>& rows) {
    const auto width = static_cast<int32_t>(rows[0].size());
    const auto top = static_cast<int32_t>(rows.size()) + 6;
    for (int32_t x = -1; x <= width; ++x) {
      for (int32_t y = -1; y <= top; ++y) {
        solid({x, y, -1});
        solid({x, y, 1});
        if (x == -1 || x == width || y == -1) solid({x, y, 0});
      }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      const auto y = static_cast<int32_t>(rows.size() - 1 - r);
      for (int32_t x = 0; x < width; ++x) {
        if (rows[r][x] == '#') solid({x, y, 0});
      }
    }
  }

  TestChunks chunks;
  std::vector<MaterialId> passable_{kGrass};
};

struct Outcome {
  Result<std::vector<BlockPos>, PathError> route;
  uint32_t pool_used;
};

Outcome search(const World* world, BlockPos from, BlockPos to, PathOptions options = {}, uint32_t pool = 8000,
               std::string_view domain = "overworld") {
  std::atomic<uint32_t> left{pool};
  auto route = find_path(world, left, domain, {from.x + 0.5, from.y + 0.0, from.z + 0.5},
                         {to.x + 0.5, to.y + 0.0, to.z + 0.5}, options);
  return {std::move(route), pool - left.load()};
}

PathError::Kind failure(const Outcome& o) {
  EXPECT_FALSE(o.route.ok());
  return o.route.ok() ? PathError::Kind::Unreachable : o.route.error().kind;
}

TEST(FindPath, RefusalsBeforeAnySearch) {
  World world;
  world.floor(-16, -16, 31, 31);
  using Kind = PathError::Kind;

  // No world, whatever else is wrong.
  EXPECT_EQ(failure(search(nullptr, {0, 0, 0}, {5, 0, 0}, {}, 0)), Kind::NoWorld);
  EXPECT_EQ(PathError{Kind::NoWorld}.message(), "no world");
  // An empty pool.
  EXPECT_EQ(failure(search(&world, {0, 0, 0}, {5, 0, 0}, {}, 0)), Kind::Budget);
  EXPECT_EQ(PathError{Kind::Budget}.message(), "budget");

  struct Case {
    const char* name;
    std::array<double, 3> from, to;
    std::string_view domain = "overworld";
  };
  const Case unreachable[] = {
      {"non-finite end", {0.5, 0, 0.5}, {NAN, 0, 0.5}},
      {"infinite end", {0.5, INFINITY, 0.5}, {1.5, 0, 0.5}},
      {"193 blocks apart", {0.5, 0, 0.5}, {193.5, 0, 0.5}},
      {"outside the bounds", {60000.5, 0, 0.5}, {60001.5, 0, 0.5}},
      {"goal in mid-air", {0.5, 0, 0.5}, {5.5, 3, 0.5}},
      {"goal inside the floor", {0.5, 0, 0.5}, {5.5, -1, 0.5}},
      {"a domain that does not exist", {0.5, 0, 0.5}, {5.5, 0, 0.5}, "nether"},
  };
  for (const Case& c : unreachable) {
    std::atomic<uint32_t> pool{8000};
    auto route = find_path(&world, pool, c.domain, c.from, c.to, {});
    ASSERT_FALSE(route.ok()) << c.name;
    EXPECT_EQ(route.error().kind, Kind::Unreachable) << c.name;
    EXPECT_EQ(route.error().message(), "unreachable");
    EXPECT_EQ(pool.load(), 8000u) << c.name << ": no expansion was made";
  }
  // Refused on distance alone, the world is never read.
  world.chunks.lookups = 0;
  search(&world, {0, 0, 0}, {193, 0, 0});
  EXPECT_EQ(world.chunks.lookups, 0u);
}

TEST(FindPath, IdenticalEndsNeedNoStandingPlace) {
  World world;
  const Outcome o = search(&world, {3, 7, 3}, {3, 7, 3});  // mid-air
  ASSERT_TRUE(o.route.ok());
  EXPECT_EQ(*o.route, (std::vector<BlockPos>{BlockPos{3, 7, 3}}));
  EXPECT_EQ(o.pool_used, 0u);
  // Fractions of the same block are the same block.
  std::atomic<uint32_t> pool{8000};
  auto route = find_path(&world, pool, "overworld", {3.1, 7.9, 3.2}, {3.9, 7.0, 3.99}, {});
  ASSERT_TRUE(route.ok());
  EXPECT_EQ(route->size(), 1u);
}

TEST(FindPath, TiesBreakByCostThenCoordinates) {
  // Every monotone route on flat ground is equally short; the heap's order
  // picks the one along z first.
  World world;
  world.floor(-8, -8, 12, 12);
  const Outcome o = search(&world, {0, 0, 0}, {3, 0, 3});
  ASSERT_TRUE(o.route.ok());
  const std::vector<BlockPos> golden{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}};
  EXPECT_EQ(*o.route, golden);
  EXPECT_EQ(o.pool_used, 15u);  // the expansions made, by hand from the tie rules
}

TEST(FindPath, ClimbsBeforeDropping) {
  // From (0, 3) the move along +x could climb to (1, 4) or drop to (1, 0);
  // only the climb is a candidate, so the place below is never reached.
  World world;
  world.corridor({
      "...",  // y = 5
      "...",  // y = 4
      ".##",  // y = 3
      "#..",  // y = 2
      "...",  // y = 1
      "...",  // y = 0
  });
  const Outcome up = search(&world, {0, 3, 0}, {2, 4, 0});
  ASSERT_TRUE(up.route.ok());
  EXPECT_EQ(*up.route, (std::vector<BlockPos>{{0, 3, 0}, {1, 4, 0}, {2, 4, 0}}));
  EXPECT_EQ(failure(search(&world, {0, 3, 0}, {1, 0, 0})), PathError::Kind::Unreachable);

  // A climb and a drop of the same size, both places a short body fits: the climb is taken,
  // and the place below is out of reach, as no other move leads there.
  World level;
  level.corridor({
      "..",  // y = 2
      ".#",  // y = 1
      "#.",  // y = 0
  });
  const PathOptions short_body{0, 1, 1, 3};
  const Outcome climbed = search(&level, {0, 1, 0}, {1, 2, 0}, short_body);
  ASSERT_TRUE(climbed.route.ok());
  EXPECT_EQ(*climbed.route, (std::vector<BlockPos>{{0, 1, 0}, {1, 2, 0}}));
  EXPECT_EQ(failure(search(&level, {0, 1, 0}, {1, 0, 0}, short_body)), PathError::Kind::Unreachable);
}

TEST(FindPath, ClimbNeedsRoomOverTheHead) {
  for (const bool ceiling : {false, true}) {
    World world;
    world.corridor({
        ceiling ? "#." : "..",  // y = 2, just over the head of a body at y = 0
        "..",                   // y = 1
        ".#",                   // y = 0
    });
    const Outcome o = search(&world, {0, 0, 0}, {1, 1, 0});
    if (ceiling) {
      EXPECT_EQ(failure(o), PathError::Kind::Unreachable);
    } else {
      ASSERT_TRUE(o.route.ok());
      EXPECT_EQ(o.route->size(), 2u);
    }
  }
}

TEST(FindPath, HeightDecidesWhereABodyFits) {
  // A gap one block high: a body of height 1 passes, height 2 does not.
  World world;
  world.corridor({
      ".#.",  // y = 1
      "...",  // y = 0
  });
  EXPECT_TRUE(search(&world, {0, 0, 0}, {2, 0, 0}, PathOptions{0, 1, 1, 3}).route.ok());
  EXPECT_EQ(failure(search(&world, {0, 0, 0}, {2, 0, 0}, PathOptions{0, 2, 1, 3})), PathError::Kind::Unreachable);
  // A height below 1 counts as 1.
  EXPECT_TRUE(search(&world, {0, 0, 0}, {2, 0, 0}, PathOptions{0, -5, 1, 3}).route.ok());
}

TEST(FindPath, PassableMaterialsAndPartialBlocks) {
  World world;
  world.corridor({
      "...",
      "...",
  });
  world.chunks.set_block({1, 0, 0}, BlockState::uniform(kGrass));
  // A slab occupying only the upper two layers of cells lets feet through.
  world.chunks.set_block({2, 1, 0}, BlockState::partial(kStone, 0x7FFFFFF & ~0x1C0E07u));
  const Outcome o = search(&world, {0, 0, 0}, {2, 0, 0});
  ASSERT_TRUE(o.route.ok());
  EXPECT_EQ(*o.route, (std::vector<BlockPos>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
}

// Terrain of random column heights 0 to 4 blocks over a 40 x 40 floor.
World hills(uint64_t seed) {
  World world;
  world.floor(-4, -4, 44, 44);
  RngStream rng = rng_stream(seed, 0, 0, 0, "hills");
  for (int32_t x = 0; x < 40; ++x)
    for (int32_t z = 0; z < 40; ++z) {
      const auto h = static_cast<int32_t>(rng.below(5));
      for (int32_t y = 0; y < h; ++y) world.solid({x, y, z});
    }
  return world;
}

int32_t surface(const World& world, int32_t x, int32_t z) {
  for (int32_t y = 8; y >= 0; --y) {
    if (!path::block_open(&world.chunks, world.passable_, {x, y - 1, z})) return y;
  }
  return 0;
}

TEST(FindPath, RoutesAreChainsOfSingleWalkableSteps) {
  const PathOptions option_sets[] = {{0, 2, 1, 3}, {0, 1, 2, 1}, {0, 3, 0, 0}, {10000, 2, 3, 4}};
  size_t found = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    World world = hills(seed);
    for (const PathOptions& options : option_sets) {
      const BlockPos from{2, surface(world, 2, 3), 3};
      const BlockPos to{35, surface(world, 35, 31), 31};
      const Outcome o = search(&world, from, to, options);
      if (!o.route.ok()) continue;
      ++found;
      const std::vector<BlockPos>& route = *o.route;
      ASSERT_EQ(route.front(), from);
      ASSERT_EQ(route.back(), to);
      path::Search check(&world.chunks, world.passable_, options.height);
      for (size_t i = 1; i < route.size(); ++i) {
        const BlockPos a = route[i - 1], b = route[i];
        EXPECT_EQ(std::abs(a.x - b.x) + std::abs(a.z - b.z), 1) << "step " << i;
        EXPECT_LE(b.y - a.y, options.step_up);
        EXPECT_LE(a.y - b.y, options.max_drop);
        EXPECT_TRUE(check.can_stand(b.x, b.y, b.z));
      }
    }
  }
  EXPECT_GE(found, 8u);  // most of these terrains are crossable
}

TEST(FindPath, BudgetAndPool) {
  // A goal walled in on open ground: the search runs until it is stopped.
  World world;
  world.floor(-16, -16, 31, 31);
  for (int32_t x = 19; x <= 21; ++x)
    for (int32_t z = 19; z <= 21; ++z)
      for (int32_t y = 0; y < 6; ++y)
        if (x != 20 || z != 20) world.solid({x, y, z});
  const BlockPos from{0, 0, 0}, walled{20, 0, 20};

  struct Case {
    uint32_t budget;
    uint32_t pool;
    uint32_t charged;
  };
  // The pop that finds the budget spent is counted too, so a search stopped
  // by its budget charges one more than it expanded.
  const Case cases[] = {
      {0, 8000, 2001},     // the default budget
      {1500, 8000, 1501},  //
      {1500, 700, 700},    // the pool's remainder bounds the budget; the pool stops at 0
  };
  for (const Case& c : cases) {
    const Outcome o = search(&world, from, walled, PathOptions{c.budget, 2, 1, 3}, c.pool);
    EXPECT_EQ(failure(o), PathError::Kind::Budget) << c.budget;
    EXPECT_EQ(o.pool_used, c.charged) << c.budget;
  }
  // With a budget past this ground's 2295 places, everything reachable is searched.
  EXPECT_EQ(failure(search(&world, from, walled, PathOptions{5000, 2, 1, 3})), PathError::Kind::Unreachable);

  // A budget above 10000 counts as 10000: open ground of 128 x 128 places.
  World wide({-4, -1, -4}, {3, 0, 3});
  wide.floor(-64, -64, 63, 63);
  for (int32_t y = 0; y < 6; ++y) wide.solid({50, y, 50});
  const Outcome capped = search(&wide, {0, 0, 0}, {50, 6, 50}, PathOptions{50000, 2, 1, 3}, 20000);
  EXPECT_EQ(failure(capped), PathError::Kind::Budget);
  EXPECT_EQ(capped.pool_used, 10001u);

  // A found route charges exactly its expansions; the goal is accepted even
  // when it is popped with the budget used up.
  World line;
  line.corridor({"..........", ".........."});
  const Outcome straight = search(&line, {0, 0, 0}, {9, 0, 0});
  ASSERT_TRUE(straight.route.ok());
  EXPECT_EQ(straight.pool_used, 9u);
  EXPECT_TRUE(search(&line, {0, 0, 0}, {9, 0, 0}, PathOptions{9, 2, 1, 3}).route.ok());
  EXPECT_EQ(failure(search(&line, {0, 0, 0}, {9, 0, 0}, PathOptions{8, 2, 1, 3})), PathError::Kind::Budget);
}

TEST(FindPath, HugeLimitsAreHeldToTheWorldsReach) {
  // Limits of 2^31 - 1 must neither allocate a climb list of billions of
  // entries nor overflow a coordinate.
  World world;
  world.corridor({
      "......",  // y = 3
      "......",  // y = 2
      "...###",  // y = 1
      "...###",  // y = 0
  });
  constexpr int32_t kHuge = std::numeric_limits<int32_t>::max();
  const Outcome up = search(&world, {0, 0, 0}, {5, 2, 0}, PathOptions{0, 2, kHuge, 3});
  ASSERT_TRUE(up.route.ok());
  EXPECT_EQ(up.route->at(3), (BlockPos{3, 2, 0}));  // a climb of two
  EXPECT_TRUE(search(&world, {5, 2, 0}, {0, 0, 0}, PathOptions{0, 2, 0, kHuge}).route.ok());
  // No place here has 192 clear blocks above it.
  EXPECT_EQ(failure(search(&world, {0, 0, 0}, {5, 2, 0}, PathOptions{0, kHuge, kHuge, kHuge})),
            PathError::Kind::Unreachable);
  EXPECT_TRUE(
      search(&world, {0, 0, 0}, {2, 0, 0}, PathOptions{0, std::numeric_limits<int32_t>::min(), -7, -7}).route.ok());
}

TEST(FindPath, SearchesShareNothing) {
  // Searches reuse their thread's storage; what one read must not leak into
  // the next, nor into a search made while another is alive.
  World walled, open;
  walled.corridor({"...", ".#.", ".#."});
  open.corridor({"...", "...", "..."});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(failure(search(&walled, {0, 0, 0}, {2, 0, 0})), PathError::Kind::Unreachable);
    EXPECT_TRUE(search(&open, {0, 0, 0}, {2, 0, 0}).route.ok());
  }
  path::Search outer(&walled.chunks, walled.passable_, 2);
  EXPECT_FALSE(outer.can_stand(1, 0, 0));
  EXPECT_TRUE(search(&open, {0, 0, 0}, {2, 0, 0}).route.ok());
  EXPECT_FALSE(outer.is_open(1, 1, 0));
  EXPECT_TRUE(outer.can_stand(0, 0, 0));
}

}  // namespace
}  // namespace varnok
