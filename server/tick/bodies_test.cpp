/*
 * Drives step_bodies one tick at a time and checks what it leaves in the player records, the
 * entity store, the world and the frame's lists. Positions count in cells, three to a block and 48
 * to a chunk, so cell 24 is the start of block 8. The first group of tests shares a fixture that
 * lends its world to a frame for one step, takes it back and then reads the results. The last test
 * runs two separate worlds through the same events, one of them made to forget resting bodies and
 * crowds before each tick, and compares them as text.
 */
#include "server/tick/bodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/entity/server_entities.h"
#include "server/world/rw_guarded.h"
#include "server/state/test_support.h"
#include "server/fluid/store.h"
#include "server/tick/serving.h"
#include "server/world/sim_generator.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

// Test fixture holding one world and what a tick context needs. A test makes chunks resident,
// places players, calls step() and then reads body_of(). `memory` and the stores live as long as
// the fixture, so a later step sees what an earlier one remembered.
class BodyStepping : public varnok::testing::TestWorld {
 protected:
  BodyStepping() { slot.emplace(open({"m:stone"}), 7); }

  // Makes the chunks around `centre` resident (air, from the mod-less generator).
  void resident_around(ChunkPos centre, std::string_view domain = kOverworld) {
    // Covers 27 chunks, the centre and its neighbours on all sides, so a body near a face of the
    // centre chunk still finds the chunk beyond it in memory.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz)
          ASSERT_TRUE(slot->ensure_chunk(domain, {centre.x + dx, centre.y + dy, centre.z + dz}, generator).ok());
  }

  // Puts a player at `body` cells inside `chunk`, with `input` due on tick 1.
  void place(uint8_t n, ChunkPos chunk, std::array<float, 3> body, InputRecord input = {},
             std::optional<PlayerAbilities> abilities = std::nullopt) {
    // The block given here does not matter, since chunk and body are overwritten next; at_block
    // merely supplies a fresh record. As the map assigns over an existing entry, placing a player
    // a second time drops its velocity, riding, last block and pending inputs.
    ConnectedPlayer p = ConnectedPlayer::at_block({0, 0, 0}, 0);
    p.chunk = chunk;
    p.body = body;
    p.input.pending[1] = input;
    p.abilities = abilities;
    (**shared->players->lock()).insert_or_assign(player(n), std::move(p));
  }

  // Returns a copy taken under the lock, so it keeps the values of that moment and has to be
  // fetched again after another step. A player who was not placed makes at() throw.
  ConnectedPlayer body_of(uint8_t n) { return (**shared->players->lock()).at(player(n)); }

  // One body phase on tick `tick`; the frame is handed back for its lists.
  TickFrame step(uint64_t tick) {
    // The braces set the leading members and `parts` is filled in separately; the serving pointer,
    // which TwinWorld does pass, is left at its default here.
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}};
    ctx.parts = &parts;
    TickFrame frame;
    frame.tick = tick;
    // The frame owns the world while the phase runs, so the slot is moved in and then reset,
    // leaving no moved-from world behind. It is moved back before returning, or the next slot->
    // call would find the slot empty. The returned frame therefore carries its lists but no world.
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
  // Built from the three stores above, so it has to stay declared after them: members are
  // initialised in the order they are declared.
  WorldParts parts{entities, fluid, light};
};

// Runs two bodies side by side, one with out-of-range abilities and one with the values they
// should be clamped to, and expects the same step from both. This tests the limits without writing
// down any speed the physics arrives at.
TEST_F(BodyStepping, AbilitiesAreClampedBeforeTheyScaleTheStep) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // As the tests use it, the first number moves the body along x, the third is the mode (1
  // sprints, 2 sneaks) and the fourth jumps.
  const InputRecord walk{1, 0, 0, 0, 0};
  const InputRecord sprint{1, 0, 1, 0, 0};
  // Varies the three abilities under test and holds the others fixed, so a difference between a
  // and b can come from nothing else.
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
  // In each row b holds the value that a should be brought to: speed 20 acts as 16, gravity 10 as
  // 4 and NaN gravity as 1. In the last row a asks to sprint without leave and b simply walks.
  const Case cases[] = {
      {"speed 20 is 16", walk, abilities(20, 1, true), walk, abilities(16, 1, true)},
      {"gravity NaN is 1", walk, abilities(1, nan, true), walk, abilities(1, 1, true)},
      {"gravity 10 is 4", walk, abilities(1, 10, true), walk, abilities(1, 4, true)},
      {"no sprinting walks", sprint, abilities(1, 1, false), walk, abilities(1, 1, true)},
  };
  resident_around({0, 0, 0});
  // The second body stands four chunks, or 192 cells, away, so the two cannot push each other.
  // Both have the same place within their chunk, which lets their positions be compared directly.
  resident_around({4, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(1, {0, 0, 0}, {24, 24, 24}, c.input_a, c.a);
    place(2, {4, 0, 0}, {24, 24, 24}, c.input_b, c.b);
    // Tick 1 is run again for each row: place() has just replaced both records and filed the new
    // inputs under that tick.
    step(1);
    const ConnectedPlayer a = body_of(1), b = body_of(2);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_EQ(a.body, b.body);
    // Two bodies that both stood still would also be equal, so these two checks make sure that
    // walking and gravity really acted.
    EXPECT_GT(a.velocity[0], 0.0f);
    EXPECT_LT(a.velocity[1], 0.0f);
  }
}

TEST_F(BodyStepping, OverlappingBodiesOfOneDomainArePushedApart) {
  resident_around({0, 0, 0});
  resident_around({0, 0, 0}, "instance:cave");
  // Gravity is zero here, so the bodies hang in the air without a floor and the push is all that
  // changes their velocity.
  const PlayerAbilities hover{false, 1, true, false, 0, true};
  place(1, {0, 0, 0}, {24.0f, 24, 24}, {}, hover);
  place(2, {0, 0, 0}, {24.5f, 24, 24}, {}, hover);
  // The same spot in another domain touches nobody.
  place(3, {0, 0, 0}, {24.2f, 24, 24}, {}, hover);
  {
    auto players = shared->players->lock();
    (**players).at(player(3)).domain = "instance:cave";
  }
  // Players 1 and 2 are 0.5 cells apart. Player 3, at 24.2, lies between them and would pick up a
  // push from both if domains were mixed, so its velocity has to be exactly zero.
  step(1);
  EXPECT_LT(body_of(1).velocity[0], 0.0f);
  EXPECT_GT(body_of(2).velocity[0], 0.0f);
  EXPECT_EQ(body_of(3).velocity[0], 0.0f);
}

// An entity's push is its own, not the push of a player ahead of it in the
// crowd: the players' bodies come first in a crowd, the entities' after them.
TEST_F(BodyStepping, AnEntityInACrowdOfPlayersIsPushedByTheBodyItOverlaps) {
  resident_around({0, 0, 0});
  const PlayerAbilities hover{false, 1, true, false, 0, true};
  place(1, {0, 0, 0}, {24.0f, 24, 24}, {}, hover);
  place(2, {0, 0, 0}, {24.5f, 24, 24}, {}, hover);
  // Player 3 stands 16 cells from the pair and overlaps the walker alone, 0.5 cells to its right.
  // The walker's push must point right, while player 1's points left, so handing the walker player
  // 1's push would show.
  place(3, {0, 0, 0}, {40.0f, 24, 24}, {}, hover);
  Entity walker;
  walker.source = "m:walker";
  walker.collider = Collider{1.8f, 2.7f};
  walker.chunk = {0, 0, 0};
  walker.offset = {40.5f, 24, 24};
  // The write guard is a temporary and is released at the end of this statement, before the step
  // needs the store.
  const EntityId id = (*entities.write())->insert_spawned(kOverworld, walker);
  step(1);
  EXPECT_LT(body_of(1).velocity[0], 0.0f);
  EXPECT_GT(body_of(2).velocity[0], 0.0f);
  EXPECT_LT(body_of(3).velocity[0], 0.0f);
  const Entity* pushed = (*entities.read())->get(id);
  ASSERT_NE(pushed, nullptr);
  EXPECT_GT(pushed->velocity[0], 0.0f) << "pushed away from player 3, on its left";
}

// Chunk 3749 is the last one a body may be in: from cell 47.5 a step of 2 would end at 49.5, past
// the face at 48.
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
  // Gravity has not been switched off, yet the height stays at 24 as well and all of the velocity
  // is zero. A step that would leave the world is dropped whole, not just its x part.
  EXPECT_EQ(p.body, (std::array<float, 3>{47.5f, 24, 24}));
  EXPECT_EQ(p.velocity, (std::array<float, 3>{0, 0, 0}));
}

TEST_F(BodyStepping, ABlockChangeIsReportedOnceAndTheFirstStepHasNoFrom) {
  resident_around({0, 0, 0});
  // 24.5 / 3 falls in block 8 and 24 / 3 is 8, so the body is in block (8, 8, 8) with the stone
  // placed below at (8, 7, 8) right under its feet.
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
  // Stops the test when the list is empty, as the lines below index into it.
  ASSERT_EQ(first.moves.size(), 1u);
  EXPECT_EQ(first.moves[0].from, std::nullopt);
  EXPECT_EQ(first.moves[0].at, (BlockPos{8, 8, 8}));
  EXPECT_EQ(first.moves[0].player, player(1));
  EXPECT_EQ(first.moves[0].domain, "overworld");
  EXPECT_TRUE(step(2).moves.empty());
}

TEST_F(BodyStepping, AStoredChunkTwoBodiesMeetIsReloadedOnce) {
  resident_around({0, 0, 0});
  // The chunks are written to the store before one is unloaded, so that there is a stored copy to
  // bring back.
  slot->save_chunk_batch(std::chrono::seconds(10));
  const InputRecord east{1, 0, 0, 0, 0};
  // Both reach over the chunk's east face into the chunk beyond it.
  // Their joins are behind them: the chunk leaves memory while they play,
  // then both reach over its face.
  place(2, {0, 0, 0}, {24, 24, 10});
  place(1, {0, 0, 0}, {24, 24, 30});
  // This step puts both players in play. What records that survives place() swapping in new player
  // records below, since the message is still expected at Info and not at the Debug level a joiner
  // gets.
  step(1);
  ASSERT_TRUE(slot->unload_chunk(kOverworld, {1, 0, 0}));
  place(2, {0, 0, 0}, {47.5f, 24, 10});
  place(1, {0, 0, 0}, {47.5f, 24, 30});
  {
    auto players = shared->players->lock();
    for (uint8_t n : {1, 2}) (**players).at(player(n)).input.pending[2] = east;
  }
  // Opened after the first step, so it collects the messages of tick 2 alone.
  log::Capture capture;
  step(2);
  const auto reloaded = capture.with_message("a body met a chunk that had left memory; reloaded it");
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].level, log::Level::Info);
  // Player 1 is named although player 2 was placed first, so the order of placing does not decide
  // who is reported.
  EXPECT_EQ(reloaded[0].field("player"), player(1).short_form());
  EXPECT_EQ(reloaded[0].field("domain"), "overworld");
  EXPECT_EQ(reloaded[0].target, "varnok_server::handle");
  EXPECT_NE(slot->cached_chunk(kOverworld, {1, 0, 0}), nullptr);
}

TEST_F(BodyStepping, AJoiningBodyReloadsTheStoredChunksAroundItQuietly) {
  // A returning player joins where it left, before chunk serving has brought
  // its surroundings back: the first step meets stored chunks as a matter of course.
  resident_around({0, 0, 0});
  slot->save_chunk_batch(std::chrono::seconds(10));
  ASSERT_TRUE(slot->unload_chunk(kOverworld, {1, 0, 0}));
  // No step has run for this player yet, which makes this its joining step. At 47.5 the body
  // reaches over the face at 48 into the unloaded chunk.
  place(1, {0, 0, 0}, {47.5f, 24, 30}, InputRecord{1, 0, 0, 0, 0});
  log::Capture capture;
  step(1);
  const auto reloaded = capture.with_message("a body met a chunk that had left memory; reloaded it");
  ASSERT_EQ(reloaded.size(), 1u);
  // Same message as for a body in play, but one level lower, so ordinary joins do not fill the
  // log.
  EXPECT_EQ(reloaded[0].level, log::Level::Debug);
  EXPECT_EQ(reloaded[0].field("pos"), "(1, 0, 0)");
  EXPECT_NE(slot->cached_chunk(kOverworld, {1, 0, 0}), nullptr);
}

TEST_F(BodyStepping, AStoredChunkMetInPlayIsSaidForThePlayerEvenWhenAJoinerMetItToo) {
  resident_around({0, 0, 0});
  slot->save_chunk_batch(std::chrono::seconds(10));
  place(2, {0, 0, 0}, {24, 24, 10});
  // Only player 2 exists on this tick, so it alone counts as in play when tick 2 comes.
  step(1);
  ASSERT_TRUE(slot->unload_chunk(kOverworld, {1, 0, 0}));
  const InputRecord east{1, 0, 0, 0, 0};
  // Player 1 joins beside the face; player 2, in play, reaches over it too.
  place(2, {0, 0, 0}, {47.5f, 24, 10});
  {
    auto players = shared->players->lock();
    (**players).at(player(2)).input.pending[2] = east;
  }
  place(1, {0, 0, 0}, {47.5f, 24, 30});
  {
    auto players = shared->players->lock();
    (**players).at(player(1)).input.pending[2] = east;
  }
  log::Capture capture;
  step(2);
  const auto reloaded = capture.with_message("a body met a chunk that had left memory; reloaded it");
  ASSERT_EQ(reloaded.size(), 1u);
  // With two bodies in play it is player 1 that gets named; here player 1 is the joiner, so the
  // report has to pass to player 2 and keep the Info level. Taking whichever body met the chunk
  // first could hide the event at Debug.
  EXPECT_EQ(reloaded[0].level, log::Level::Info);
  EXPECT_EQ(reloaded[0].field("player"), player(2).short_form());
}

TEST_F(BodyStepping, AJoiningBodyInsideTheGroundIsLiftedToTheFirstPlaceItFits) {
  // ASSERT_TRUE returns from the lambda alone: a failed edit fails the test but does not stop it.
  const auto stone_at = [&](int32_t x, int32_t y, int32_t z) {
    ASSERT_TRUE(slot->apply_edit(kOverworld, {world::WorldEdit::WholeBlock, material("m:stone"), {x, y, z}, 0},
                                 generator)
                    .ok());
  };
  const auto feet = [&](uint8_t n) {
    const ConnectedPlayer p = body_of(n);
    // Feet height in blocks over the whole world. Chunk 0 with body 48 and chunk 1 with body 0
    // both give 16.0, so the checks do not depend on which of the two chunks the body is counted
    // in.
    return p.chunk.y * 16.0 + p.body[1] / 3.0;
  };
  // The spawn block (0, 1, 0) is buried; a one-block gap above it is too low for a body; the
  // chunk above has not been made yet.
  ASSERT_TRUE(slot->ensure_chunk(kOverworld, {0, 0, 0}, generator).ok());
  // Stone fills blocks 1 to 11 and 13 to 15. The gap at 12 is 3 cells high, so the first place
  // with room starts at block 16, in the chunk that does not exist yet.
  for (int32_t y = 1; y < 16; ++y) {
    if (y != 12) stone_at(0, y, 0);
  }
  const ConnectedPlayer joined = ConnectedPlayer::at_block(shared->tables.spawn, 0);
  // place() builds both records the same way, so apart from their numbers the two players differ
  // only in position: this one stands where at_block puts a body for the spawn block.
  place(1, joined.chunk, joined.body);
  // Beside it, a body a mod put into the same stone stays where it was put.
  place(2, {0, 0, 0}, {1.5f, 6, 1.5f});

  // Spans steps 1 to 3, so the single message expected at the end also shows that waiting for the
  // chunk is not logged as a lift on each tick.
  log::Capture capture;
  step(1);
  EXPECT_EQ(feet(1), 16.0) << "held as high as the known chunks allow, waiting for the one above";
  EXPECT_LE(feet(2), 2.0);
  step(2);
  EXPECT_EQ(feet(1), 16.0);
  // The velocity stays zero while the body is held, so no falling speed builds up for the moment
  // it is let go.
  EXPECT_EQ(body_of(1).velocity, (std::array<float, 3>{0, 0, 0}));

  ASSERT_TRUE(slot->ensure_chunk(kOverworld, {0, 1, 0}, generator).ok());
  step(3);
  const ConnectedPlayer lifted = body_of(1);
  EXPECT_EQ(feet(1), 16.0);
  // x and z must match exactly: the lift goes straight up and does not look for room sideways.
  EXPECT_EQ(lifted.body[0], joined.body[0]);
  EXPECT_EQ(lifted.body[2], joined.body[2]);
  EXPECT_TRUE(lifted.on_ground);
  EXPECT_EQ(capture.with_message("lifted a joining player out of the ground").size(), 1u);

  // Once it stands, it is a body like any other: it walks, and nothing lifts it again.
  {
    auto players = shared->players->lock();
    ConnectedPlayer& p = (**players).at(player(1));
    p.input.pending[4] = InputRecord{1, 0, 0, 0, 0};
  }
  step(4);
  EXPECT_GT(body_of(1).body[0], joined.body[0]);
}

TEST_F(BodyStepping, AJoiningBodyTooLowForItsGapIsLiftedPastIt) {
  resident_around({0, 0, 0});
  // Stone at 1 and 3 leaves a one-block gap at 2; from 4 up the column is open.
  for (int32_t y : {1, 3}) {
    ASSERT_TRUE(slot->apply_edit(kOverworld, {world::WorldEdit::WholeBlock, material("m:stone"), {0, y, 0}, 0},
                                 generator)
                    .ok());
  }
  const ConnectedPlayer joined = ConnectedPlayer::at_block(shared->tables.spawn, 0);
  place(1, joined.chunk, joined.body);
  step(1);
  const ConnectedPlayer p = body_of(1);
  EXPECT_EQ(p.chunk, (ChunkPos{0, 0, 0}));
  // Block 4 starts at cell 4 * 3 = 12. Stopping in the gap at block 2 would have given 6.
  EXPECT_EQ(p.body[1], 12.0f);
  EXPECT_TRUE(p.on_ground);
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
    // Tick 20 puts a last punch of 0 well outside the swing's 8 ticks, so those rows show no
    // swing. The input was filed under tick 1, so the sneaking row also relies on an overdue input
    // still being taken.
    step(20);
    EXPECT_EQ(body_of(1).animation, c.animation);
  }
  // Pace: drifting at a hundredth of a cell a tick is idle, walking is
  // walking, and sprinting through the air is running.
  struct Pace {
    InputRecord input;
    // Cells per tick along x, given to the body before its single step so that the step already
    // starts at the pace being tested.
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

// Both cases press forward and differ in the mode alone, so whether the rider stays on and whether
// the mount moves both hang on sneaking.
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
    // The horse's feet are at 24 and the seat is 3 higher, so the rider starts at 27.
    place(1, {0, 0, 0}, {24, 27, 24}, InputRecord{1, 0, c.mode, 0, 0});
    {
      auto players = shared->players->lock();
      ConnectedPlayer& p = (**players).at(player(1));
      wire::Riding riding;
      riding.mount = mount;
      // The riding record carries its own copy of the mount's place, which has to follow the mount
      // on each step; the check on riding.offset below compares the two.
      riding.chunk = horse.chunk;
      riding.offset = horse.offset;
      riding.width = 3;
      riding.height = 3;
      riding.speed = 1;
      riding.seat = {0, 3, 0};
      p.riding = RidingRecord{std::string(kOverworld), riding, true};
      // A fall gathered before the step has to be gone afterwards without turning into a landing,
      // both for a rider who stays on and for one who gets off.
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
      // On the tick the rider gets off, its forward input does not move the mount any more.
      EXPECT_EQ(moved->offset, horse.offset);
    }
  }
}

// The body phase leaves out the step of a body at rest and reuses the crowd
// pass of a crowd that did not move. Two worlds run the same story side by
// side, one keeping what the phase remembers from tick to tick and one made
// to forget it before every tick (so that every body takes its full step),
// and must agree bit for bit after every tick.
std::string block_text(BlockPos b) {
  return std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.z);
}

// A whole world with its own directory, registry and stores, so that two can run in one test
// without sharing anything the phase writes. The fixture above holds just one world.
class TwinWorld {
 public:
  TwinWorld() {
    (void)registry_.intern("m:stone");
    auto conn = sqlite::Connection::open(dir_ / "world.sqlite");
    // The fatal gtest checks cannot be used in a constructor, so a world that fails to open ends
    // the run here.
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), dir_ / "world.sqlite", registry_);
    if (!store.ok()) std::abort();
    slot.emplace(std::move(store).value(), 7);
  }

  MaterialId stone() const { return registry_.id_of("m:stone").value(); }

  TickFrame step(uint64_t tick, bool forget) {
    if (forget) {
      // Just these two memories are dropped. Anything else in `memory` is kept in both worlds, so
      // a difference between them points to the skipped steps or the reused crowd pass.
      memory.rests.clear();
      memory.crowds.clear();
    }
    TickContext ctx{slot, host, profiler, *shared, memory, generator, {}, &serving, &parts};
    TickFrame frame;
    frame.tick = tick;
    frame.world.emplace(std::move(*slot));
    slot.reset();
    step_bodies(ctx, frame);
    slot.emplace(std::move(*frame.world));
    frame.world.reset();
    return frame;
  }

  // Every player's and entity's body, floats written exactly, and what the
  // frame listed.
  std::string state(const TickFrame& frame) {
    std::string out;
    // snprintf cuts a longer line off instead of writing past the end, but whatever is cut would
    // drop out of the comparison, so new fields need room here.
    char line[512];
    for (const auto& [uuid, p] : **shared->players->lock()) {
      // %a prints a float in hexadecimal, so two values one bit apart give different text. So do 0
      // and -0, which == would call equal.
      std::snprintf(line, sizeof line,
                    "player %s chunk %d %d %d body %a %a %a vel %a %a %a jc %u ground %d fall %a landing %a sub %a "
                    "anim %u block %s riding %d\n",
                    uuid.short_form().c_str(), p.chunk.x, p.chunk.y, p.chunk.z, p.body[0], p.body[1], p.body[2],
                    p.velocity[0], p.velocity[1], p.velocity[2], p.jump_cooldown, p.on_ground, p.fall,
                    p.landing_fall, p.submerged, p.animation, p.last_block ? block_text(*p.last_block).c_str() : "-",
                    p.riding.has_value());
      out += line;
      if (p.riding) {
        const auto& r = p.riding->riding;
        std::snprintf(line, sizeof line, "  on %llu at %a %a %a\n", static_cast<unsigned long long>(r.mount),
                      r.offset[0], r.offset[1], r.offset[2]);
        out += line;
      }
    }
    auto read = entities.read();
    for (EntityId id : (*read)->entities().ids()) {
      const Entity* e = (*read)->get(id);
      std::snprintf(line, sizeof line, "entity %llu chunk %d %d %d at %a %a %a vel %a %a %a\n",
                    static_cast<unsigned long long>(id), e->chunk.x, e->chunk.y, e->chunk.z, e->offset[0],
                    e->offset[1], e->offset[2], e->velocity[0], e->velocity[1], e->velocity[2]);
      out += line;
    }
    for (const auto& m : frame.moves) out += "move " + m.player.short_form() + " to " + block_text(m.at) + "\n";
    for (const auto& d : frame.dismounts) out += "dismount " + std::to_string(d.entity) + "\n";
    // Looks at the nine chunks around the origin at z = 0. A chunk that one world reloads and the
    // other leaves out of memory changes the number of these lines, even if no body has moved yet.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (slot->cached_chunk(kOverworld, {dx, dy, 0}) == nullptr) out += "absent chunk\n";
    return out;
  }

  ConnectedPlayer& player_at(uint8_t n, ChunkPos chunk, std::array<float, 3> body) {
    auto players = shared->players->lock();
    ConnectedPlayer fresh = ConnectedPlayer::at_block({0, 0, 0}, 0);
    fresh.chunk = chunk;
    fresh.body = body;
    return (**players).insert_or_assign(player(n), std::move(fresh)).first->second;
  }

  template <typename F>
  void with_player(uint8_t n, F&& f) {
    auto players = shared->players->lock();
    f((**players).at(player(n)));
  }

  // The mask has one bit for each of a block's 3 * 3 * 3 = 27 cells, and with all 27 set the edit
  // becomes a whole-block one. The slab's 0x1C0E07 sets bits 0-2, 9-11 and 18-20, nine cells
  // making up one layer.
  void set_block(BlockPos at, MaterialId material, uint32_t mask = 0x7FFFFFF) {
    const world::WorldEdit edit{mask == 0x7FFFFFF ? uint16_t{world::WorldEdit::WholeBlock}
                                                  : uint16_t{world::WorldEdit::MaskedBlock},
                                material, {at.x, at.y, at.z}, mask};
    ASSERT_TRUE(slot->apply_edit(kOverworld, edit, generator).ok());
  }

  // A player without a record counts as not at rest, so this is false before its first step and
  // right after the rests have been cleared.
  bool resting(uint8_t n) const {
    for (const BodyRest& r : memory.rests)
      if (r.player == player(n)) return r.resting;
    return false;
  }

 private:
  // Declared before the slot and so destroyed after it: the store in the slot keeps its file in
  // this directory and was opened with this registry.
  varnok::testing::TestDir dir_;
  MaterialRegistry registry_;

 public:
  WorldSlot slot;
  HostState host;
  TickProfiler profiler;
  TickMemory memory;
  world::SimGenerator generator{nullptr};
  std::shared_ptr<SharedState> shared = varnok::testing::make_state();
  RwGuarded<ServerEntities> entities{"the entity store"};
  RwGuarded<FluidStore> fluid{"the fluid store"};
  RwGuarded<LightStores> light{"the light store", LightTables{}};
  worldgen::GenerationWaits waits;
  GenerationWatch lag;
  // Takes the light and fluid stores, the waits and the lag watch declared above it, so it has to
  // come after them.
  ServingParts serving{light, fluid, nullptr, waits, lag};
  WorldParts parts{entities, fluid, light};
};

// Each case sets up both worlds alike, applies the same event to both and compares their full text
// after each of 240 ticks. The rest flags are checked too, because the worlds would also agree if
// no step were ever left out.
TEST(BodyRest, LeavingOutTheStepsOfBodiesAtRestChangesNothing) {
  // A floor of stone at block y = 7 under the chunk (0, 0, 0), whose blocks
  // run from cell 0; feet on it stand at cell 24.
  const auto floor = [](TwinWorld& w) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) ASSERT_TRUE(w.slot->ensure_chunk(kOverworld, {dx, dy, dz}, w.generator).ok());
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) w.set_block({x, 7, z}, w.stone());
  };
  struct Case {
    const char* name;
    std::function<void(TwinWorld&)> setup;
    // Runs before the step of each tick.
    std::function<void(TwinWorld&, uint64_t)> event;
    // Whether player 1 is at rest (its step left out) when things happen,
    // and at the end. A body that walked or was pushed slows down for longer
    // than the story lasts.
    bool rests_before;
    bool rests_at_end;
  };
  const auto nothing = [](TwinWorld&, uint64_t) {};
  // The tick things happen on; a swing shows for the first 8.
  constexpr uint64_t kEvent = 20;
  const Case cases[] = {
      {"standing on the ground", [&](TwinWorld& w) {
         floor(w);
         // Starts one cell above the floor, so the body has to fall and land before it can come to
         // rest.
         w.player_at(1, {0, 0, 0}, {24.5f, 25, 24.5f});
       }, nothing, true, true},
      {"on the edge of a slab", [&](TwinWorld& w) {
         floor(w);
         // A slab one cell high over the floor; the body's centre stands past its edge.
         w.set_block({5, 8, 5}, w.stone(), 0x1C0E07);
         // The slab covers cells 15 to 18 in x, so the centre is 0.4 past its edge. The body
         // starts 3 cells above the slab's top at 25.
         w.player_at(1, {0, 0, 0}, {18.4f, 28, 16.5f});
       }, nothing, true, true},
      {"one block of four under the body removed", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         // This is the block under the body's centre (24.5 / 3 is in block 8). The body also
         // stands over block 7 in x and z, so the three blocks left still carry it.
         if (t == kEvent) w.set_block({8, 7, 8}, 0);
       }, true, true},
      {"the ground under the body removed", [&](TwinWorld& w) {
         floor(w);
         // A second floor to land on: the top of block 4 is at cell 15, 9 cells below the first
         // floor at 24.
         for (int x = 4; x < 12; ++x)
           for (int z = 4; z < 12; ++z) w.set_block({x, 4, z}, w.stone());
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t != kEvent) return;
         // Takes out all four blocks the body stands on, so a rest kept from the tick before must
         // be given up at once.
         for (int x = 7; x <= 8; ++x)
           for (int z = 7; z <= 8; ++z) w.set_block({x, 7, z}, 0);
       }, true, true},
      {"a block placed beside the body", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         // The new block begins at cell 27, beside the body and not under it: the surroundings
         // change while the floor stays.
         if (t == kEvent) w.set_block({9, 8, 8}, w.stone());
       }, true, true},
      {"an input arriving", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         // Filed for the tick after the event, so on tick 20 the input is waiting but not yet due,
         // and the body must wake on 21. The zero input filed for tick 23 ends the walk after two
         // ticks.
         if (t == kEvent) w.with_player(1, [](ConnectedPlayer& p) { p.input.pending[kEvent + 1] = InputRecord{1, 0, 0, 0, 0}; });
         if (t == kEvent + 2) w.with_player(1, [](ConnectedPlayer& p) { p.input.pending[kEvent + 3] = InputRecord{0, 0, 0, 0, 0}; });
       }, true, false},
      {"a jump", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t == kEvent) w.with_player(1, [](ConnectedPlayer& p) { p.input.pending[kEvent + 1] = InputRecord{0, 0, 0, 1, 0}; });
       }, true, true},
      {"a punch, then the swing fading", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         // Nothing about the body's motion changes here, only its animation: the swing shows
         // through tick 27 and must be gone on 28, even though the body's step is being left out.
         if (t == kEvent) w.with_player(1, [](ConnectedPlayer& p) { p.last_punch_tick = kEvent; });
       }, true, true},
      {"gravity taken away", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t == kEvent)
           w.with_player(1, [](ConnectedPlayer& p) { p.abilities = PlayerAbilities{false, 1, true, false, 0, true}; });
       }, true, true},
      {"in fluid", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
         // The write guard is held until this setup returns, so it is released before the first
         // step reads the fluid.
         auto fluids = w.fluid.write();
         DomainFluid& wet = (*fluids)->domain_fluid(std::string(kOverworld));
         for (int y = 8; y <= 10; ++y)
           for (int x = 6; x <= 10; ++x)
             for (int z = 6; z <= 10; ++z) fluid::set_fluid_cell(wet, {x, y, z}, FluidWord::of(1, 27));
       }, nothing, false, false},
      {"fluid arriving round a body at rest", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t != kEvent) return;
         auto fluids = w.fluid.write();
         DomainFluid& wet = (*fluids)->domain_fluid(std::string(kOverworld));
         // One block of fluid at the body's feet. Unlike the body in the pool of the case before,
         // this one is expected to be at rest again by the end.
         fluid::set_fluid_cell(wet, {8, 8, 8}, FluidWord::of(1, 9));
       }, true, true},
      {"the chunk under the body leaving memory", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t != kEvent) return;
         // The chunk holding both the body and its floor goes away. A body whose step is left out
         // must still have it brought back on the same tick as in the other world, or state()
         // would list an absent chunk.
         w.slot->save_chunk_batch(std::chrono::seconds(10));
         ASSERT_TRUE(w.slot->unload_chunk(kOverworld, {0, 0, 0}));
       }, true, true},
      {"a crowd easing apart", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
         w.player_at(2, {0, 0, 0}, {24.9f, 24, 24.5f});
         w.player_at(3, {0, 0, 0}, {24.7f, 24, 24.9f});
       }, nothing, false, false},
      {"an entity walking into players at rest", [&](TwinWorld& w) {
         floor(w);
         w.player_at(1, {0, 0, 0}, {24.5f, 24, 24.5f});
         w.player_at(2, {0, 0, 0}, {30.5f, 24, 24.5f});
       }, [](TwinWorld& w, uint64_t t) {
         if (t != kEvent) return;
         Entity walker;
         walker.source = "m:walker";
         walker.collider = Collider{1.8f, 5.4f};
         walker.chunk = {0, 0, 0};
         // One cell from player 1, near enough to overlap it, while player 2 is 5 cells further
         // on. Player 1 had been at rest until then, so the crowd pass must notice a newcomer that
         // is not a player.
         walker.offset = {25.5f, 24, 24.5f};
         (void)(*w.entities.write())->insert_spawned(kOverworld, walker);
       }, true, false},
      {"riding, then pressed against the mount", [&](TwinWorld& w) {
         floor(w);
         Entity horse;
         horse.source = "m:horse";
         horse.collider = Collider{3, 3};
         horse.chunk = {0, 0, 0};
         horse.offset = {24, 24, 24};
         const EntityId mount = (*w.entities.write())->insert_spawned(kOverworld, horse);
         ConnectedPlayer& p = w.player_at(1, {0, 0, 0}, {24, 27, 24});
         wire::Riding riding;
         riding.mount = mount;
         riding.chunk = horse.chunk;
         riding.offset = horse.offset;
         riding.width = 3;
         riding.height = 3;
         riding.speed = 1;
         riding.seat = {0, 3, 0};
         p.riding = RidingRecord{std::string(kOverworld), riding, true};
       }, [](TwinWorld& w, uint64_t t) {
         // The rider sneaks off on tick 23 and then stands against the mount, so the case goes
         // from steering a mount to being pushed by it.
         if (t == kEvent + 2) w.with_player(1, [](ConnectedPlayer& p) { p.input.pending[kEvent + 3] = InputRecord{0, 0, 2, 0, 0}; });
       }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwinWorld skipping, full;
    c.setup(skipping);
    c.setup(full);
    for (uint64_t t = 1; t <= 240; ++t) {
      // Bodies standing still from the start are at rest (their steps left
      // out) well before anything happens to them.
      if (t == kEvent && c.rests_before) {
        // Makes sure steps really are being left out before the event; otherwise the comparison
        // would set two full runs side by side and prove nothing.
        EXPECT_TRUE(skipping.resting(1));
      }
      c.event(skipping, t);
      c.event(full, t);
      const TickFrame a = skipping.step(t, false);
      const TickFrame b = full.step(t, true);
      // Ends the test at the first tick that differs, since later ticks would mostly repeat the
      // same difference.
      ASSERT_EQ(skipping.state(a), full.state(b)) << "tick " << t;
    }
    EXPECT_EQ(skipping.resting(1), c.rests_at_end);
  }
}

}  // namespace
}  // namespace varnok::tick
