/*
 * Checks how bodies move between chunks, how a ridden mount is stepped and how player mirrors are
 * kept. The fixture holds one set of test chunks and one ServerEntities, and add() puts a body
 * into a chunk that is already adopted, so later changes mark that chunk dirty rather than
 * waiting. A test then fills the cells its bodies need, runs step_all or step_one, and reads back
 * the entity and the dirty chunks. Calls to step_all stand for ticks, and begin_bodies has to come
 * between a rider's step and the next pass that should move the mount.
 */
#include <gtest/gtest.h>

#include "core/phys/testing/test_world.h"
#include "server/entity/anchor.h"
#include "server/entity/server_entities.h"

namespace varnok {
namespace {

// Differs from other players in the first byte alone, so players sort by n.
PlayerUuid player(uint8_t n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = n;
  return PlayerUuid(bytes);
}

// The collider is what makes this a moving body: step_body leaves an entity without one where it
// is.
Entity body_at(ChunkPos chunk, std::array<float, 3> offset, std::array<float, 3> velocity = {}) {
  Entity e;
  e.source = "m:mob";
  e.chunk = chunk;
  e.offset = offset;
  e.velocity = velocity;
  e.collider = Collider{1.8f, 1.8f};
  return e;
}

class Bodies : public ::testing::Test {
 protected:
  BodyWorld world() const { return BodyWorld{&chunks, {}, {}, nullptr}; }
  // Adopting the chunk with no records comes first; otherwise insert_spawned would put it among
  // the waiting chunks and dirty_chunks() would not show it.
  EntityId add(Entity e, std::string_view domain = "overworld") {
    s.spawn(domain, e.chunk, {});
    return s.insert_spawned(domain, std::move(e));
  }

  testing::TestChunks chunks;
  ServerEntities s;
};

TEST(Anchor, MovesWholeChunksOutOfTheOffsetInSixtyFourBits) {
  struct Case {
    ChunkPos chunk;
    std::array<float, 3> offset;
    ChunkPos want_chunk;
    std::array<float, 3> want_offset;
    bool at_edge;
  };
  // The first row takes each axis by floor: -0.5 gives -1 chunk and leaves 47.5, 48 gives 1 and
  // leaves 0, 95 gives 1 and leaves 47. The rows at 3749 and -3750 start in the outermost chunks,
  // so one more chunk is refused and both inputs come back unchanged.
  const Case cases[] = {
      {{0, 0, 0}, {-0.5f, 48, 95}, {-1, 1, 1}, {47.5f, 0, 47}, false},
      {{3749, 0, 0}, {48.5f, 0, 0}, {3749, 0, 0}, {48.5f, 0, 0}, true},
      {{-3750, 0, 0}, {-0.25f, 0, 0}, {-3750, 0, 0}, {-0.25f, 0, 0}, true},
      {{0, 0, 0}, {1e30f, 0, 0}, {0, 0, 0}, {1e30f, 0, 0}, true},
      // Far outside the world already: never wraps round.
      {{INT32_MAX, 0, 0}, {100, 0, 0}, {INT32_MAX, 0, 0}, {100, 0, 0}, true},
  };
  for (const Case& c : cases) {
    const Anchored a = reanchor(c.chunk, c.offset);
    EXPECT_EQ(a.chunk, c.want_chunk) << c.offset[0];
    EXPECT_EQ(a.offset, c.want_offset) << c.offset[0];
    EXPECT_EQ(a.at_edge, c.at_edge) << c.offset[0];
  }
}

TEST(MoveTuningStandard, HoldsTheStandardParameters) {
  const MoveTuning t;
  // Compared by position and for exact equality, so want and got must list the parameters in the
  // same order.
  const float want[] = {0.24f, 11.76f, 1.3416408f, 0.645f, 0.84f, 0.195f, 2.5f, 0.7f, 0.91f, 0.27642858f, 0.36f,
                        0.06f, 1.0f, 1.25f, 0.8f, 0.03375f, 0.135f, 0.3f, 0.075f, 0.9f, 1.0733126f};
  const float got[] = {t.gravity, t.terminal_fall, t.jump_speed, t.walk_speed, t.sprint_speed, t.sneak_speed,
                       t.fly_factor, t.ground_keep, t.air_keep, t.walk_accel, t.sprint_accel, t.air_accel,
                       t.step_height, t.buoyancy, t.fluid_keep, t.swim_up_accel, t.sneak_sink, t.swim_speed,
                       t.swim_accel, t.fluid_terminal, t.surface_exit_speed};
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(t.jump_cooldown, 20);
}

TEST_F(Bodies, AStepPastTheWorldsEdgeKeepsTheChunkAndStops) {
  chunks.fill_air({3748, -1, -1}, {3750, 1, 1});
  chunks.fill_air({-3751, -1, -1}, {-3749, 1, 1});
  // Moving 3 cells from 47.5 ends past 48, which would need chunk 3750; the western body goes
  // below 0 and would need -3751.
  const EntityId east = add(body_at({3749, 0, 0}, {47.5f, 10, 24}, {3, 0, 0}));
  const EntityId west = add(body_at({-3750, 0, 0}, {0.5f, 10, 24}, {-3, 0, 0}));
  (void)s.collect_snapshots();
  s.step_all("overworld", world());
  for (EntityId id : {east, west}) {
    const Entity& e = *s.get(id);
    EXPECT_EQ(e.velocity, (std::array<float, 3>{0, 0, 0}));
    EXPECT_TRUE(e.offset[0] > 48 || e.offset[0] < 0) << "the offset is left as the step gave it";
  }
  EXPECT_EQ(s.get(east)->chunk, (ChunkPos{3749, 0, 0}));
  EXPECT_EQ(s.get(west)->chunk, (ChunkPos{-3750, 0, 0}));
  // The setup's marks were already collected, so a mark here could come only from the step, and a
  // body stopped at the edge has not crossed.
  EXPECT_TRUE(s.dirty_chunks().empty());
}

TEST_F(Bodies, ACrossingMarksBothChunksAndAMarkerNeverMoves) {
  chunks.fill_air({-1, -1, -1}, {2, 1, 1});
  // 47.5 plus 2 is 49.5, which becomes chunk 1 with offset 1.5.
  const EntityId walker = add(body_at({0, 0, 0}, {47.5f, 10, 24}, {2, 0, 0}));
  Entity marker = body_at({1, 0, 0}, {10, 10, 10}, {2, 0, 0});
  marker.collider.reset();
  const EntityId still = add(marker);
  s.spawn("overworld", {1, 0, 0}, {});
  (void)s.collect_snapshots();

  s.step_all("overworld", world());
  EXPECT_EQ(s.get(walker)->chunk, (ChunkPos{1, 0, 0}));
  EXPECT_LT(s.get(walker)->offset[0], 2.0f);
  // Both chunks must be saved again: the one left still has the walker's row, the one entered
  // lacks it.
  EXPECT_EQ(s.dirty_chunks().at("overworld"), (std::set<ChunkPos>{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(s.get(still)->offset, (std::array<float, 3>{10, 10, 10}));
  EXPECT_EQ(s.get(still)->velocity, (std::array<float, 3>{2, 0, 0}));
}

TEST_F(Bodies, SpeedScalesThePace) {
  // A floor under the bodies, so that they walk.
  chunks.fill_air({-1, -1, -1}, {1, 1, 1});
  // The bodies start at height 0, directly on top of these cells.
  chunks.fill_cells({-48, -3, -48}, {95, -1, 95}, 2);
  float moved[3];
  const float speeds[] = {0.0f, 1.0f, 2.0f};
  for (int i = 0; i < 3; ++i) {
    Entity e = body_at({0, 0, 0}, {24, 0, 24});
    e.on_ground = true;
    e.speed = speeds[i];
    e.drive.walk = {1, 0};
    const EntityId id = add(std::move(e));
    s.step_all("overworld", world());
    moved[i] = s.get(id)->offset[0] - 24;
    // Removed so that the next round's step_all moves its own body alone.
    s.despawn(id);
  }
  EXPECT_EQ(moved[0], 0.0f);
  // One tick from rest covers the walk acceleration times the ground keep, 0.27642858 * 0.7, about
  // 0.1935 cells; speed 2 doubles it.
  EXPECT_NEAR(moved[1], 0.27642858f * 0.7f, 1e-5);
  EXPECT_NEAR(moved[2], 2 * moved[1], 1e-5);
}

TEST_F(Bodies, FlashesCountDown) {
  chunks.fill_air({-1, -1, -1}, {1, 1, 1});
  // A flash ends on the pass that finds 1 or 0 remaining. So 0 and 1 both end on the first pass,
  // while 3 goes to 2, then 1, and ends on the third.
  const uint16_t lefts[] = {0, 1, 3};
  std::vector<EntityId> ids;
  for (uint16_t left : lefts) {
    Entity e = body_at({0, 0, 0}, {24, 10, 24});
    e.flash = Flash{true, 5, left, {255, 0, 0}};
    ids.push_back(add(std::move(e)));
  }
  s.step_all("overworld", world());
  EXPECT_FALSE(s.get(ids[0])->flash.active);
  EXPECT_FALSE(s.get(ids[1])->flash.active);
  EXPECT_TRUE(s.get(ids[2])->flash.active);
  s.step_all("overworld", world());
  EXPECT_TRUE(s.get(ids[2])->flash.active);
  s.step_all("overworld", world());
  EXPECT_FALSE(s.get(ids[2])->flash.active);
  EXPECT_EQ(s.get(ids[2])->flash.total, 5);
}

TEST_F(Bodies, AMountMovedByItsRiderIsNotSteppedAgain) {
  chunks.fill_air({-1, -1, -1}, {1, 1, 1});
  Entity e = body_at({0, 0, 0}, {24, 20, 24});
  // 48 is the widest collider that can still be ridden; 48.01 is refused below.
  e.collider = Collider{48.0f, 3.0f};
  const EntityId mount = add(std::move(e));
  s.begin_bodies();
  auto step = s.step_one(mount, "overworld", world(), EntityDrive{}, 0, 1.5f);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(s.get(mount)->yaw, 1.5f);
  const auto after_rider = s.get(mount)->offset;
  EXPECT_LT(after_rider[1], 20.0f);  // it fell
  s.step_all("overworld", world());
  // step_one noted the mount as stepped by its rider, so the pass skips it; without that it would
  // fall twice in one tick.
  EXPECT_EQ(s.get(mount)->offset, after_rider);
  s.begin_bodies();
  s.step_all("overworld", world());
  EXPECT_LT(s.get(mount)->offset[1], after_rider[1]);

  // The mount stands in the overworld, so a step asked for in another domain is refused before
  // anything moves.
  EXPECT_FALSE(s.step_one(mount, "caves", world(), EntityDrive{}, 0, 0).has_value());
  s.get_mut(mount)->collider = Collider{48.01f, 3.0f};
  EXPECT_FALSE(s.step_one(mount, "overworld", world(), EntityDrive{}, 0, 0).has_value());
}

TEST_F(Bodies, MirrorsFollowTheirPlayers) {
  MirrorState st;
  st.chunk = {2, 0, 0};
  st.offset = {1, 2, 3};
  st.yaw = 0.5f;
  st.anim = 3;
  const EntityId id = s.sync_player_entity(player(1), st);
  const Entity& m = *s.get(id);
  EXPECT_EQ(m.source, "engine:player");
  EXPECT_EQ(m.model, "engine:humanoid");
  EXPECT_EQ(m.collider, (Collider{1.8f, 5.4f}));
  EXPECT_FALSE(m.health.has_value());
  EXPECT_EQ(m.tint, kWhite);
  EXPECT_EQ(m.speed, 1.0f);
  EXPECT_EQ(std::get<PlayerUuid>(m.nametag), player(1));
  EXPECT_EQ(m.owner, player(1));
  EXPECT_TRUE(s.is_mirror(id));

  // A mod's change: the player's own fields come back on the next sync, the rest stays.
  s.get_mut(id)->speed = 3;
  s.get_mut(id)->tint = {1, 2, 3};
  s.get_mut(id)->offset = {40, 40, 40};
  st.offset = {5, 6, 7};
  // The same id shows that the existing mirror was rewritten, not replaced, which is why the
  // changed speed and tint survive.
  EXPECT_EQ(s.sync_player_entity(player(1), st), id);
  EXPECT_EQ(s.get(id)->offset, st.offset);
  EXPECT_EQ(s.get(id)->speed, 3.0f);
  EXPECT_EQ(s.get(id)->tint, (Rgb{1, 2, 3}));

  // The entity pass never moves a mirror.
  chunks.fill_air({1, -1, -1}, {3, 1, 1});
  s.step_all("overworld", world());
  EXPECT_EQ(s.get(id)->offset, st.offset);

  // The list names the players still present, and it must be sorted because it is searched by
  // halves. Player 1 is not in it, so both the table entry and the entity go.
  s.drop_absent_player_entities({player(2)});
  EXPECT_EQ(s.get(id), nullptr);
  EXPECT_FALSE(s.player_entity(player(1)).has_value());
  for (const auto& row : s.collect_snapshots()) EXPECT_TRUE(row.entities.empty());
}

}  // namespace
}  // namespace varnok
