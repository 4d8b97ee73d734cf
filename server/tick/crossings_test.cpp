/*
 * Covers the split of a position into chunk and cells, then whole transfers run through a tick on
 * the rig. Each transfer test queues requests, runs carry_out_transfers and looks at the entity's
 * domain, the loaded chunks and what the Lua handlers recorded.
 */
#include "server/tick/crossings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/log.h"
#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

TEST(CrossingTarget, SplitsBlocksIntoChunkAndCellOffset) {
  struct Case {
    double blocks;
    int32_t chunk;
    float offset;
  };
  // The last case lies in chunk 3749, which begins at block 59984: 15.5 blocks further in is 46.5
  // cells.
  const Case cases[] = {
      {-0.5, -1, 46.5f}, {-16, -1, 0.0f}, {0, 0, 0.0f}, {17.25, 1, 3.75f}, {59999.5, 3749, 46.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    CrossingTarget t = crossing_target({c.blocks, 0, 0});
    EXPECT_EQ(t.chunk.x, c.chunk);
    EXPECT_FLOAT_EQ(t.offset[0], c.offset);
  }
  EXPECT_EQ(crossing_target({NAN, 1e300, -1e300}).chunk, (ChunkPos{0, INT32_MAX, INT32_MIN}));
}

class CrossingsTest : public testing::PhaseRig {
 protected:
  void queue(EntityId id, std::string domain, std::array<double, 3> to) {
    requests.transfers.push({std::move(domain), id, to});
  }
  std::string domain_of(EntityId id) { return std::string((*entities.read().value()).domain_of(id)); }
};

TEST_F(CrossingsTest, MovesAPlayersBodyAndThePlayerIntoTheDestination) {
  place_player(player(1), kOverworld, {0, 0, 0}, {3, 3, 3});
  // The body has to be the player's own entity, as that link is how the transfer finds the player
  // record to update.
  const EntityId mirror =
      (*entities.write().value()).sync_player_entity(player(1), MirrorState{{0, 0, 0}, {3, 3, 3}});
  {
    // Values other than the defaults make the resets visible. The scope gives the lock back before
    // the tick, which takes it again.
    auto players = shared->players->lock();
    (*players.value()).at(player(1)).last_block = BlockPos{1, 1, 1};
    (*players.value()).at(player(1)).velocity = {1, 2, 3};
  }
  // Both handlers append to one table, so the joined text also proves that exit is asked before
  // enter.
  load_mod("m", R"(
    seen = {}
    game.register_on_domain_exit(function(ev) seen[#seen + 1] = 'exit ' .. ev.from .. '>' .. ev.to end)
    game.register_on_domain_enter(function(ev) seen[#seen + 1] = 'enter ' .. ev.from .. '>' .. ev.to end)
  )");
  queue(mirror, "mine/1", {-0.5, 2, -16});
  run(1, [](TickContext& c, TickFrame& f) { carry_out_transfers(c, f); });

  EXPECT_EQ(eval("m", "return table.concat(seen, ' ')"), "exit overworld>mine/1 enter overworld>mine/1");
  EXPECT_EQ(domain_of(mirror), "mine/1");
  ConnectedPlayer p = player_record(player(1));
  EXPECT_EQ(p.domain, "mine/1");
  EXPECT_EQ(p.chunk, (ChunkPos{-1, 0, -1}));
  EXPECT_FLOAT_EQ(p.body[0], 46.5f);
  EXPECT_FLOAT_EQ(p.body[1], 6.0f);
  EXPECT_FLOAT_EQ(p.body[2], 0.0f);
  EXPECT_FALSE(p.last_block.has_value()) << "the next move is reported without `from`";
  EXPECT_EQ(p.velocity, (std::array<float, 3>{}));
  EXPECT_NE(the_world().cached_chunk("mine/1", {-1, 0, -1}), nullptr) << "the destination chunk is made resident";
}

TEST_F(CrossingsTest, DropsRefusedStaleSameDomainAndOutOfWorldTransfers) {
  load_mod("m", R"(
    exits = 0
    game.register_on_domain_exit(function(ev)
      exits = exits + 1
      if ev.to == 'vault' then return false end
    end)
  )");
  const EntityId crate = spawn(kOverworld, {0, 0, 0}, {1, 1, 1});
  const EntityId gone = spawn(kOverworld, {0, 0, 0}, {1, 1, 1});
  (void)(*entities.write().value()).despawn(gone);
  queue(crate, "vault", {0, 0, 0});              // refused by on_domain_exit
  queue(gone, "mine/1", {0, 0, 0});              // stale id: no hook
  queue(crate, std::string(kOverworld), {0, 0, 0});  // already there: no hook
  // 60000 / 16 is chunk 3750, outside the edge.
  queue(crate, "mine/1", {60000, 0, 0});         // hooks run, then dropped at the edge
  run(1, [](TickContext& c, TickFrame& f) { carry_out_transfers(c, f); });

  // Only the refused and the out-of-world requests reach the exit handler; the other two return
  // before it.
  EXPECT_EQ(eval("m", "return exits"), "2");
  EXPECT_EQ(domain_of(crate), kOverworld);
  // The edge is checked before ensure_chunk, so the dropped transfer loaded nothing.
  EXPECT_EQ(the_world().loaded_chunks("mine/1").size(), 0u);

  // Into the overworld again: the entity's domain entry goes.
  queue(crate, "mine/1", {1, 1, 1});
  // Not dropped as a same-domain request, because the transfer queued before it has already moved
  // the crate to mine/1. Both run the exit handler, taking the count from 2 to 4.
  queue(crate, std::string(kOverworld), {1, 1, 1});
  run(2, [](TickContext& c, TickFrame& f) { carry_out_transfers(c, f); });
  EXPECT_EQ(domain_of(crate), kOverworld);
  EXPECT_EQ(eval("m", "return exits"), "4");
}

TEST_F(CrossingsTest, ASparseDestinationIsNeverMadeResident) {
  the_world().set_sparse_domains({"void"});
  const EntityId crate = spawn(kOverworld, {0, 0, 0}, {1, 1, 1});
  queue(crate, "void", {5, 5, 5});
  run(1, [](TickContext& c, TickFrame& f) { carry_out_transfers(c, f); });
  // The crate still moves: a sparse domain skips only the loading of the chunk, not the hooks, the
  // edge check or the write.
  EXPECT_EQ(domain_of(crate), "void");
  EXPECT_TRUE(the_world().loaded_chunks("void").empty());
}

}  // namespace
}  // namespace varnok::tick
