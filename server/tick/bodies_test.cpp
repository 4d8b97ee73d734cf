#include "server/tick/bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/entity/server_entities.h"
#include "server/world/rw_guarded.h"
#include "server/state/test_support.h"
#include "server/world/sim_generator.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

class BodyStepping : public varnok::testing::TestWorld {
 protected:
  BodyStepping() { slot.emplace(open({"m:stone"}), 7); }

  // Makes the chunks around `centre` resident (air, from the mod-less generator).
  void resident_around(ChunkPos centre, std::string_view domain = kOverworld) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          ASSERT_TRUE(slot->ensure_chunk(domain, {centre.x + dx, centre.y + dy, centre.z + dz}, generator).ok());
  }

  // Puts a player at `body` cells inside `chunk`, with `input` due on tick 1.
  void place(uint8_t n, ChunkPos chunk, std::array<float, 3> body, InputRecord input = {},
             std::optional<PlayerAbilities> abilities = std::nullopt) {
    ConnectedPlayer p = ConnectedPlayer::at_block({0, 0, 0}, 0);
    p.chunk = chunk;
    p.body = body;
    p.input.pending[1] = input;
    p.abilities = abilities;
    (**shared->players->lock()).insert_or_assign(player(n), std::move(p));
  }

  ConnectedPlayer body_of(uint8_t n) { return (**shared->players->lock()).at(player(n)); }

  // One body phase on tick `tick`; the frame is handed back for its lists.
  TickFrame step(uint64_t tick) {
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}};
    ctx.parts = &parts;
    TickFrame frame;
    frame.tick = tick;
    frame.world.emplace(std::move(*slot));
    slot.reset();
    step_bodies(ctx, frame);
    slot.emplace(std::move(*frame.world));
    frame.world.reset();
    return frame;
  }

  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  TickMemory memory;
  world::SimGenerator generator{nullptr};
  std::shared_ptr<SharedState> shared = varnok::testing::make_state();
  RwGuarded<ServerEntities> entities{"the entity store"};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  WorldParts parts{entities, fluid, light};
};

TEST_F(BodyStepping, AbilitiesAreClampedBeforeTheyScaleTheStep) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const InputRecord walk{1, 0, 0, 0, 0};
  const InputRecord sprint{1, 0, 1, 0, 0};
  auto abilities = [](float speed, float gravity, bool may_sprint) {
    return PlayerAbilities{false, speed, may_sprint, false, gravity, true};
  };
  struct Case {
    const char* name;
    InputRecord input_a;
    PlayerAbilities a;
    InputRecord input_b;
    PlayerAbilities b;
  };
  const Case cases[] = {
      {"speed 20 is 16", walk, abilities(20, 1, true), walk, abilities(16, 1, true)},
      {"gravity NaN is 1", walk, abilities(1, nan, true), walk, abilities(1, 1, true)},
      {"gravity 10 is 4", walk, abilities(1, 10, true), walk, abilities(1, 4, true)},
      {"no sprinting walks", sprint, abilities(1, 1, false), walk, abilities(1, 1, true)},
  };
  resident_around({0, 0, 0});
  resident_around({4, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(1, {0, 0, 0}, {24, 24, 24}, c.input_a, c.a);
    place(2, {4, 0, 0}, {24, 24, 24}, c.input_b, c.b);
    step(1);
    const ConnectedPlayer a = body_of(1), b = body_of(2);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_EQ(a.body, b.body);
    EXPECT_GT(a.velocity[0], 0.0f);
    EXPECT_LT(a.velocity[1], 0.0f);
  }
}

TEST_F(BodyStepping, OverlappingBodiesOfOneDomainArePushedApart) {
  resident_around({0, 0, 0});
  resident_around({0, 0, 0}, "instance:cave");
  const PlayerAbilities hover{false, 1, true, false, 0, true};
  place(1, {0, 0, 0}, {24.0f, 24, 24}, {}, hover);
  place(2, {0, 0, 0}, {24.5f, 24, 24}, {}, hover);
  // The same spot in another domain touches nobody.
  place(3, {0, 0, 0}, {24.2f, 24, 24}, {}, hover);
  {
    auto players = shared->players->lock();
    (**players).at(player(3)).domain = "instance:cave";
  }
  step(1);
  EXPECT_LT(body_of(1).velocity[0], 0.0f);
  EXPECT_GT(body_of(2).velocity[0], 0.0f);
  EXPECT_EQ(body_of(3).velocity[0], 0.0f);
}

TEST_F(BodyStepping, ABodyAtTheWorldsEdgeStaysAndStops) {
  resident_around({3749, 0, 0});
  place(1, {3749, 0, 0}, {47.5f, 24, 24});
  {
    auto players = shared->players->lock();
    (**players).at(player(1)).velocity = {2, 0, 0};
  }
  step(1);
  const ConnectedPlayer p = body_of(1);
  EXPECT_EQ(p.chunk, (ChunkPos{3749, 0, 0}));
  EXPECT_EQ(p.body, (std::array<float, 3>{47.5f, 24, 24}));
  EXPECT_EQ(p.velocity, (std::array<float, 3>{0, 0, 0}));
}

TEST_F(BodyStepping, ABlockChangeIsReportedOnceAndTheFirstStepHasNoFrom) {
  resident_around({0, 0, 0});
  place(1, {0, 0, 0}, {24.5f, 24, 24.5f});
  {
    // Resting on a floor, so the second step stays in its block.
    auto players = shared->players->lock();
    (**players).at(player(1)).on_ground = true;
  }
  ASSERT_TRUE(slot->apply_edit(kOverworld, {world::WorldEdit::WholeBlock, material("m:stone"), {8, 7, 8}, 0},
                               generator)
                  .ok());
  TickFrame first = step(1);
  ASSERT_EQ(first.moves.size(), 1u);
  EXPECT_EQ(first.moves[0].from, std::nullopt);
  EXPECT_EQ(first.moves[0].at, (BlockPos{8, 8, 8}));
  EXPECT_EQ(first.moves[0].player, player(1));
  EXPECT_EQ(first.moves[0].domain, "overworld");
  EXPECT_TRUE(step(2).moves.empty());
}

TEST_F(BodyStepping, AStoredChunkTwoBodiesMeetIsReloadedOnce) {
  resident_around({0, 0, 0});
  slot->save_chunk_batch(std::chrono::seconds(10));
  ASSERT_TRUE(slot->unload_chunk(kOverworld, {1, 0, 0}));
  const InputRecord east{1, 0, 0, 0, 0};
  // Both reach over the chunk's east face into the chunk beyond it.
  place(2, {0, 0, 0}, {47.5f, 24, 10}, east);
  place(1, {0, 0, 0}, {47.5f, 24, 30}, east);
  log::Capture capture;
  step(1);
  const auto reloaded = capture.with_message("a body met a chunk that had left memory; reloaded it");
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].field("player"), player(1).short_form());
  EXPECT_EQ(reloaded[0].field("domain"), "overworld");
  EXPECT_EQ(reloaded[0].target, "varnok_server::handle");
  EXPECT_NE(slot->cached_chunk(kOverworld, {1, 0, 0}), nullptr);
}

TEST_F(BodyStepping, TheAnimationShowsSwingsSneakingAndPace) {
  resident_around({0, 0, 0});
  struct Case {
    const char* name;
    InputRecord input;
    bool digging;
    uint64_t punched;  // the tick of the last punch
    uint8_t animation;
  };
  const Case cases[] = {
      {"standing", {}, false, 0, 0},
      {"digging", {}, true, 0, 3},
      {"punched 7 ticks ago", {}, false, 13, 3},
      {"punched 8 ticks ago", {}, false, 12, 0},
      {"sneaking", {0, 0, 2, 0, 0}, false, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(1, {0, 0, 0}, {24, 24, 24}, c.input, PlayerAbilities{false, 1, true, false, 0, true});
    {
      auto players = shared->players->lock();
      ConnectedPlayer& p = (**players).at(player(1));
      p.last_punch_tick = c.punched;
      if (c.digging) p.dig = DigProgress::start({0, 0, 0}, kBrushBlock);
    }
    step(20);
    EXPECT_EQ(body_of(1).animation, c.animation);
  }
  // Pace: drifting at a hundredth of a cell a tick is idle, walking is
  // walking, and sprinting through the air is running.
  struct Pace {
    InputRecord input;
    float speed;
    uint8_t animation;
  };
  for (const Pace& c : {Pace{{}, 0.01f, 0}, Pace{{1, 0, 0, 0, 0}, 0.3f, 1}, Pace{{1, 0, 1, 0, 0}, 0.84f, 2}}) {
    place(1, {0, 0, 0}, {24, 24, 24}, c.input, PlayerAbilities{false, 1, true, false, 0, true});
    {
      auto players = shared->players->lock();
      (**players).at(player(1)).velocity = {c.speed, 0, 0};
    }
    step(20);
    EXPECT_EQ(body_of(1).animation, c.animation) << c.speed;
  }
}

TEST_F(BodyStepping, ARiderSteersItsMountAndSneaksOffWhenTheRideAllowsIt) {
  resident_around({0, 0, 0});
  struct Case {
    const char* name;
    uint8_t mode;
    bool still_riding;
  };
  for (const Case c : {Case{"walking on", 0, true}, Case{"sneaking off", 2, false}}) {
    SCOPED_TRACE(c.name);
    Entity horse;
    horse.source = "m:horse";
    horse.collider = Collider{3, 3};
    horse.chunk = {0, 0, 0};
    horse.offset = {24, 24, 24};
    const EntityId mount = (*entities.write())->insert_spawned(kOverworld, horse);
    place(1, {0, 0, 0}, {24, 27, 24}, InputRecord{1, 0, c.mode, 0, 0});
    {
      auto players = shared->players->lock();
      ConnectedPlayer& p = (**players).at(player(1));
      wire::Riding riding;
      riding.mount = mount;
      riding.chunk = horse.chunk;
      riding.offset = horse.offset;
      riding.width = 3;
      riding.height = 3;
      riding.speed = 1;
      riding.seat = {0, 3, 0};
      p.riding = RidingRecord{std::string(kOverworld), riding, true};
      p.fall = 5;
    }
    TickFrame frame = step(1);
    const ConnectedPlayer p = body_of(1);
    EXPECT_EQ(p.riding.has_value(), c.still_riding);
    EXPECT_EQ(p.fall, 0.0f);
    EXPECT_EQ(p.landing_fall, 0.0f);
    const Entity* moved = entities.read().value()->get(mount);
    ASSERT_NE(moved, nullptr);
    if (c.still_riding) {
      EXPECT_TRUE(frame.dismounts.empty());
      // The mount took the step, and its rider sits on it.
      EXPECT_NE(moved->offset, horse.offset);
      EXPECT_EQ(p.riding->riding.offset, moved->offset);
    } else {
      ASSERT_EQ(frame.dismounts.size(), 1u);
      EXPECT_EQ(frame.dismounts[0].reason, DismountReason::Sneak);
      EXPECT_EQ(frame.dismounts[0].entity, mount);
      EXPECT_EQ(moved->offset, horse.offset);
    }
  }
}

}  // namespace
}  // namespace varnok::tick
