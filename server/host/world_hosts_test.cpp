// The host objects that read the world, its fluid and its light: what they
// see while the world is lent, and that they never load a chunk to answer.
#include <gtest/gtest.h>

#include "core/persist/test_world.h"
#include "server/host/fluid_light_hosts.h"
#include "server/host/world_read_host.h"
#include "server/state/test_support.h"
#include "server/world/sim_generator.h"

namespace varnok::host {
namespace {

using world::ServerWorld;

// Fixture that owns a small world and the parts a WorldReadHost reads. A test loads chunks and
// places blocks first, then asks the host inside lent(), because the host sees blocks only through
// the lease.
class WorldRead : public testing::TestWorld {
 protected:
  void SetUp() override {
    world_.emplace(open({"m:stone", "m:grass"}), 1);
    stone_ = material("m:stone");
    grass_ = material("m:grass");
    parts_.lease = std::make_shared<WorldLease>();
    // The host looks materials up in this list with a binary search, so a test that adds more of
    // them must keep it ascending.
    parts_.passable = std::make_shared<const std::vector<MaterialId>>(std::vector<MaterialId>{grass_});
    parts_.fluid = std::make_shared<RwGuarded<FluidStore>>("the fluid store");
    // The same map that `state_` owns, so a player inserted through `state_` is visible to a host
    // built earlier.
    parts_.players = state_->players;
  }
  // Makes the chunk resident if it is not yet. The double dereference assumes success, and it
  // needs `world_` to be held, so neither this nor put() may be called from inside lent().
  Chunk& chunk(ChunkPos pos) { return **world_->ensure_chunk("overworld", pos, gen_); }
  void put(BlockPos p, MaterialId m) {
    // The arithmetic shift and the mask also split negative positions correctly: y = -241 gives
    // chunk -16 and local row 15, since -16 * 16 + 15 = -241.
    chunk({p.x >> 4, p.y >> 4, p.z >> 4}).set_block({p.x & 15, p.y & 15, p.z & 15}, BlockState::uniform(m));
  }
  // Runs `f` with the world lent, as a hook call would.
  template <typename F>
  void lent(F f) {
    parts_.lease->lend(std::move(*world_));
    // Moving out of the optional leaves it engaged with a moved-from world; the reset makes it
    // plainly empty until the lease gives the world back.
    world_.reset();
    f();
    world_.emplace(parts_.lease->take_back());
  }

  world::SimGenerator gen_{nullptr};
  std::optional<ServerWorld> world_;
  std::shared_ptr<SharedState> state_ = varnok::testing::make_state();
  WorldReadParts parts_;
  MaterialId stone_ = 0;
  MaterialId grass_ = 0;
};

TEST_F(WorldRead, NothingWithoutALentWorldAndNothingFromChunksNotLoaded) {
  chunk({0, 0, 0});
  WorldReadHost host(parts_);
  // The chunk is resident, but the world is not lent yet, so the host has nothing to read.
  EXPECT_FALSE(host.block_at("overworld", {1, 1, 1}));
  EXPECT_EQ(host.line_of_sight("overworld", {0.5, 0.5, 0.5}, {1.5, 0.5, 0.5}), script::Sight::NoWorld);
  lent([&] {
    EXPECT_EQ(host.block_at("overworld", {1, 1, 1}), (script::BlockRead{0, 0, std::nullopt})) << "whole air";
    // y = 17 lies in chunk row 1 (17 >> 4), and only row 0 was loaded.
    EXPECT_FALSE(host.block_at("overworld", {1, 17, 1})) << "not loaded";
    EXPECT_FALSE(host.block_at("caves", {1, 1, 1}));
  });
  EXPECT_EQ(world_->cached_chunk("overworld", {0, 1, 0}), nullptr) << "a read never loads";
}

TEST_F(WorldRead, SurfaceScansAtMost256RowsAndStopsAtAGap) {
  // Chunk rows -16 to 0 cover y = -256 to 15, so the scan's row limit ends a search here and not a
  // missing chunk.
  for (int32_t cy = -16; cy <= 0; ++cy) chunk({0, cy, 0});
  WorldReadHost host(parts_);
  struct Case {
    int32_t stone_y;
    uint32_t depth;
    bool found;
  };
  // From y = 15, 256 rows reach down to 15 - 255 = -240. Stone there is found even with a larger
  // depth, and stone at -241 is one row too far. Depth 0 looks at no row, and UINT32_MAX checks
  // that the limit is applied before any arithmetic on the depth.
  for (const Case c : {Case{15, 0, false}, Case{15, 1, true}, Case{14, 1, false}, Case{-240, 1000, true},
                       Case{-241, 1000, false}, Case{-240, UINT32_MAX, true}}) {
    put({0, c.stone_y, 0}, stone_);
    lent([&] {
      auto hit = host.surface_at("overworld", 0, 0, 15, c.depth, false, false);
      EXPECT_EQ(hit.has_value(), c.found) << c.stone_y << " depth " << c.depth;
      if (hit) {
        EXPECT_EQ(hit->y, c.stone_y);
      }
    });
    // Material 0 is air, so the next case starts from an empty column.
    put({0, c.stone_y, 0}, 0);
  }

  // Grass is passed over when asked; an unloaded chunk ends the scan.
  put({0, 3, 0}, grass_);
  put({0, 1, 0}, stone_);
  lent([&] {
    EXPECT_EQ(host.surface_at("overworld", 0, 0, 15, 64, false, false)->material, grass_);
    EXPECT_EQ(host.surface_at("overworld", 0, 0, 15, 64, true, false)->material, stone_);
    EXPECT_FALSE(host.surface_at("overworld", 0, 0, 40, 64, false, false)) << "chunk y 2 is not loaded";
  });
}

TEST_F(WorldRead, SightLinesUpTo64Blocks) {
  // Chunks 0 to 4 cover x = 0 to 79, so the long sight lines below stay inside loaded chunks and
  // only their length decides.
  for (int32_t cx = 0; cx <= 4; ++cx) chunk({cx, 0, 0});
  WorldReadHost host(parts_);
  lent([&] {
    // Exactly 64 blocks long, which still counts as in range; the next line is longer by 0.0001
    // and is refused.
    EXPECT_EQ(host.line_of_sight("overworld", {0.5, 0.5, 0.5}, {64.5, 0.5, 0.5}), script::Sight::Clear);
    EXPECT_EQ(host.line_of_sight("overworld", {0.5, 0.5, 0.5}, {64.5001, 0.5, 0.5}), script::Sight::Blocked);
    // This line is only 40 blocks long, so its length is not what blocks it.
    EXPECT_EQ(host.line_of_sight("overworld", {0.5, 0.5, 0.5}, {0.5, 40.5, 0.5}), script::Sight::Blocked)
        << "through a chunk that is not loaded";
  });
}

TEST_F(WorldRead, LookDirectionNeedsOnlyAConnectedPlayer) {
  WorldReadHost host(parts_);
  const PlayerUuid p = varnok::testing::player(1);
  EXPECT_FALSE(host.player_view(p));
  state_->insert_player(p, {0, 0, 0}, 0);
  auto view = host.player_view(p);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->domain, "overworld");
  // The new player's look gives yaw 0 and pitch 0, which is straight along +z.
  EXPECT_NEAR(view->look[0], 0.0f, 1e-6);
  EXPECT_NEAR(view->look[1], 0.0f, 1e-6);
  EXPECT_NEAR(view->look[2], 1.0f, 1e-6);
  // The player is found, but aiming also needs the blocks, unlike player_view.
  EXPECT_FALSE(host.looking_at(p)) << "no world lent";
}

TEST(FluidLightHosts, WritesReportChangesAndUnheldChunksReadEmpty) {
  Fluids fluids;
  FluidDef water;
  water.name = "m:water";
  ASSERT_TRUE(fluids.register_fluid(water).ok());
  auto store = std::make_shared<RwGuarded<FluidStore>>("the fluid store", std::move(fluids),
                                                        std::vector<AbsorbRule>{}, std::vector<MaterialId>{},
                                                        std::vector<MaterialId>{});
  FluidHost host(store);
  // The fluid registered first gets id 1, the id the words below are built with.
  EXPECT_EQ(host.fluid_id("m:water"), 1);
  EXPECT_EQ(host.fluid_id("m:lava"), std::nullopt);
  EXPECT_EQ(host.fluid_at("caves", {0, 0, 0}), FluidWord{});

  const FluidWord full = FluidWord::of(1, 27);
  EXPECT_TRUE(host.set_fluid("caves", {1, 2, 3}, full)) << "a domain without fluid gets a state";
  // Writing the word that is already there reports no change.
  EXPECT_FALSE(host.set_fluid("caves", {1, 2, 3}, full));
  EXPECT_EQ(host.fluid_at("caves", {1, 2, 3}), full);
  EXPECT_TRUE(host.set_fluid("caves", {1, 2, 3}, FluidWord::of(1, 0))) << "amount 0 clears";
  EXPECT_EQ(host.fluid_at("caves", {1, 2, 3}), FluidWord{});

  // Nothing was ever lit in these stores, so the read answers 0 rather than failing.
  LightHost light(std::make_shared<RwGuarded<LightStores>>("the light stores", LightTables{}));
  EXPECT_EQ(light.light_at("overworld", {5, 5, 5}), 0);
}

}  // namespace
}  // namespace varnok::host
