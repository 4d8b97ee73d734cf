/*
 * Runs short Lua snippets against the entity functions of a mod called `m` and compares what Lua
 * gets back with what reaches the entity port. `RecordingPorts` stands in for the world: a test
 * sets the port's answers, runs the script, then reads the record, patch or call log the port
 * kept. Until `install` is called the VM has no world, which is a tested state of its own. Several
 * cases pin the order of checks, so moving a check in the API can break them even when each
 * message stays the same.
 */
#include "core/script/api/entities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ent/store.h"
#include "core/script/api/api_test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::RecordingPorts;

// Sixty-four hex digits, a form `PlayerUuid::parse` accepts, so it can be given as
// `nametag_player` and expected back unchanged.
const std::string kHex(64, 'a');

class Entities : public testing::ModFixture {
 protected:
  Entities() : ModFixture("m") {}
  RecordingPorts ports_;
};

// A block is 3 cells wide and a chunk 16 blocks, or 48 cells. So x = 10.5 gives chunk 0 and offset
// 31.5, y = 64 gives chunk 4 and offset 0, and z = -3 rounds down to chunk -1, 13 blocks in, which
// is offset 39.
TEST_F(Entities, ASpawnStartsAtItsSplitPositionWithDefaults) {
  ports_.install(vm_);
  ports_.entity->spawned = 7;
  EXPECT_EQ(run("return game.spawn_entity({pos = {x = 10.5, y = 64, z = -3}})"), "7");
  const Entity& e = ports_.entity->spawn_record;
  EXPECT_EQ(e.chunk, (ChunkPos{0, 4, -1}));
  EXPECT_EQ(e.offset, (std::array<float, 3>{31.5f, 0.0f, 39.0f}));
  EXPECT_EQ(e.speed, 1.0f);
  EXPECT_EQ(e.tint, kWhite);
  EXPECT_EQ(e.source, "m");
  EXPECT_FALSE(e.collider.has_value());
  EXPECT_EQ(e.yaw, 0.0f);

  EXPECT_EQ(run("return game.spawn_entity({pos = {x = 0, y = 0, z = 0}, health = 20, speed = 16, nametag = 'bob', "
                "nametag_player = '" + kHex + "', collider = {width = 1.5, height = 5.4}, model = 'm:pig'})"),
            "7");
  // `e` and `f` refer to the same port record, which the second spawn has overwritten, so the
  // checks of the defaults must come before it.
  const Entity& f = ports_.entity->spawn_record;
  // One `health` number sets both the current and the maximum value.
  EXPECT_EQ(f.health, (EntityHealth{20, 20}));
  EXPECT_EQ(f.speed, 16.0f);
  // With both name fields given, the player's UUID wins over the text 'bob'.
  EXPECT_TRUE(std::holds_alternative<PlayerUuid>(f.nametag));
  EXPECT_EQ(f.collider, (Collider{1.5f, 5.4f}));
  EXPECT_EQ(f.model, "m:pig");
  // Speed 0 here and 16 above are the two ends of the range, and both are accepted.
  EXPECT_EQ(run("return game.spawn_entity({pos = {x = 0, y = 0, z = 0}, speed = 0})"), "7");
}

TEST_F(Entities, BadSpawnsAndChangesAreRefusedBeforeThePort) {
  ports_.install(vm_);
  struct Case {
    std::string code;
    std::string error;
  };
  // The transfer with an infinite x also has an empty domain and expects the position error, so
  // the position is checked before the domain.
  const std::vector<Case> cases = {
      {"game.spawn_entity({pos = {x = 0, y = 0, z = 0}, speed = 16.5})",
       "spawn_entity: `speed` is a multiplier from 0 to 16, got 16.5"},
      {"game.spawn_entity({pos = {x = 0/0, y = 0, z = 0}})",
       "spawn_entity: `pos` must be a finite position inside the world, got (NaN, 0, 0)"},
      {"game.spawn_entity({pos = {x = 0, y = 1/0, z = 0}})",
       "spawn_entity: `pos` must be a finite position inside the world, got (0, inf, 0)"},
      {"game.spawn_entity({pos = {x = 60000, y = 0, z = 0}})",
       "spawn_entity: `pos` must be a finite position inside the world, got (60000, 0, 0)"},
      {"game.spawn_entity({pos = {x = 0, y = 0, z = 1e12}})",
       "spawn_entity: `pos` must be a finite position inside the world, got (0, 0, 1000000000000)"},
      {"game.spawn_entity({pos = {x = 0, y = 0, z = 0}, nametag_player = 'bob'})",
       "nametag_player takes a player UUID in hex, as `game.entity` reports one"},
      {"game.set_entity(1, {pos = {x = -60001, y = 0, z = 0}})",
       "set_entity: `pos` must be a finite position inside the world, got (-60001, 0, 0)"},
      {"game.set_entity(1, {speed = 0/0})", "set_entity: `speed` is a multiplier from 0 to 16, got NaN"},
      {"game.set_entity(1, {tint = true})", "set_entity: `tint` is { r, g, b } in 0..=1, or false, not a boolean"},
      {"game.set_entity(1, {tint = {r = 2}})", "set_entity: tint.r must be 0..=1, got 2"},
      {"game.set_entity(1, {drive = {gait = 'run'}})", "set_entity: unknown gait `run`; expected walk, sprint or sneak"},
      {"game.set_entity(1.5, {})", "an entity id must be a whole number, not 1.5"},
      {"game.transfer_entity(1, '', {x = 1/0, y = 0, z = 0})",
       "game.transfer_entity was given a position that is not a number"},
      {"game.transfer_entity(1, 'd', {x = 0, y = 0, z = 70000})",
       "game.transfer_entity was given a position outside the world"},
      {"game.transfer_entity(1, '', {x = 0, y = 0, z = 0})", "game.transfer_entity was given no domain to move into"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.code), c.error) << c.code;
  EXPECT_NE(error_of("game.despawn_entity('x')").find("an entity id must be an integer"), std::string::npos);
  // Not even a lookup may be logged: a bad change to entity 1 is refused before the port is asked
  // whether that entity exists.
  EXPECT_TRUE(ports_.calls().empty());
}

// An empty optional in the patch means the change did not name that field. `pitch` is left out of
// the change below, so it must stay empty and not arrive as 0.
TEST_F(Entities, ChangesBecomeOnePatch) {
  ports_.install(vm_);
  EXPECT_EQ(run("return game.set_entity(3, {pos = {x = 1, y = 2, z = 3}, velocity = {x = 1, y = 0, z = -1}, "
                "yaw = 1, health = 50, tint = {r = 1, g = 0.55, b = 0.55}, tint_ticks = 100000, anim = 4, "
                "drive = {walk = {x = 1, z = 0}, gait = 'sneak', jump = 1}})"),
            "true");
  const EntityPatch& p = ports_.entity->patch;
  EXPECT_EQ(p.pos, (Point{1, 2, 3}));
  EXPECT_EQ(p.velocity, (std::array<float, 3>{1, 0, -1}));
  EXPECT_EQ(p.yaw, 1.0f);
  EXPECT_FALSE(p.pitch.has_value());
  EXPECT_EQ(p.health, 50u);
  ASSERT_TRUE(p.flash.has_value());
  // 100000 ticks is held at 65535, the 16-bit maximum, and does not wrap round to 34464.
  EXPECT_EQ(p.flash->ticks, 65535);
  // Channels scale from 0..1 to 0..255: 0.55 * 255 = 140.25, stored as 140.
  EXPECT_EQ(p.flash->colour, (Rgb{255, 140, 140}));
  // A colour with a tick count becomes a flash, so the lasting tint stays unset.
  EXPECT_FALSE(p.tint.has_value());
  EXPECT_EQ(p.anim, 4);
  // `jump = 1` counts as true, since Lua treats only nil and false as false.
  EXPECT_EQ(p.drive, (EntityDrive{{1, 0}, Gait::Sneak, true}));

  // Zero ticks turns the same colour into a lasting tint with no flash.
  run("return game.set_entity(3, {tint = {r = 1, g = 0.55, b = 0.55}, tint_ticks = 0})");
  EXPECT_EQ(ports_.entity->patch.tint, (Rgb{255, 140, 140}));
  EXPECT_FALSE(ports_.entity->patch.flash.has_value());
  // `false` resets the tint to white, and an empty `drive` still sends a drive holding the default
  // values.
  run("return game.set_entity(3, {tint = false, drive = {}})");
  EXPECT_EQ(ports_.entity->patch.tint, kWhite);
  EXPECT_EQ(ports_.entity->patch.drive, EntityDrive{});
}

TEST_F(Entities, AnEntityReadsBackAsATable) {
  ports_.install(vm_);
  Entity e;
  e.source = "m";
  e.chunk = {0, 4, -1};
  e.offset = {31.5f, 0, 39};
  e.health = EntityHealth{5, 20};
  e.nametag = PlayerUuid::parse(kHex).value();
  e.tint = {255, 0, 0};
  ports_.entity->snapshot = e;
  // The spawn split in reverse: 31.5 / 3 = 10.5, 4 * 16 = 64 and -16 + 39 / 3 = -3.
  EXPECT_EQ(run("local e = game.entity(1) return e.pos.x .. ' ' .. e.pos.y .. ' ' .. e.pos.z"), "10.5 64.0 -3.0");
  // The default yaw of 0 faces along positive z.
  EXPECT_EQ(run("local f = game.entity(1).facing return f.x .. ' ' .. f.y .. ' ' .. f.z"), "0.0 0.0 1.0");
  // `nametag` is nil when the name is a player's UUID, and `tostring` is needed because joining
  // nil to a string raises in Lua.
  EXPECT_EQ(run("local e = game.entity(1) return e.health .. ' ' .. e.max_health .. ' ' .. e.source .. ' ' .. "
                "tostring(e.nametag) .. ' ' .. e.tint.r .. ' ' .. e.tint.g"),
            "5 20 m nil 1.0 0.0");
  EXPECT_EQ(run("return game.entity(1).nametag_player"), kHex);
  ports_.entity->snapshot.reset();
  EXPECT_EQ(run("return game.entity(1)"), "nil");
}

TEST_F(Entities, PlayersBodiesCannotBeRemovedOrMoved) {
  ports_.install(vm_);
  Entity body;
  body.source = std::string(kPlayerSource);
  ports_.entity->snapshot = body;
  EXPECT_EQ(run("return game.despawn_entity(5)"), "false");
  EXPECT_EQ(run("return game.set_entity(5, {pos = {x = 0, y = 0, z = 0}})"), "false");
  EXPECT_EQ(run("return game.transfer_entity(5, 'nether', {x = 0, y = 0, z = 0})"), "false");
  // One lookup for each refused call and no write: the source of the body has to be read before
  // the port may be told to remove or move it.
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"entity 5", "entity 5", "entity 5"}));
  // A body may still be turned or tinted.
  EXPECT_EQ(run("return game.set_entity(5, {yaw = 1})"), "true");

  ports_.entity->snapshot->source = "m";
  // Empties the log so that the list below holds just the two accepted calls, each a lookup
  // followed by its write.
  ports_.log->calls.clear();
  EXPECT_EQ(run("return game.despawn_entity(5)"), "true");
  EXPECT_EQ(run("return game.transfer_entity(5, 'nether', {x = 0, y = 0, z = 0})"), "true");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"entity 5", "despawn_entity 5", "entity 5",
                                                      "transfer_entity 5 nether (0,0,0)"}));
}

// One VM passes through three states in turn: no world, a working port, then a poisoned one. With
// no world, `spawn_entity` and `entity` answer nil without judging their arguments, while
// `despawn_entity` checks the id first and still raises for 'x'.
TEST_F(Entities, NoWorldAndAPoisonedStore) {
  EXPECT_EQ(run("return game.spawn_entity({})"), "nil");
  EXPECT_EQ(run("return game.entity('x')"), "nil");
  EXPECT_NE(error_of("return game.despawn_entity('x')").find("an entity id"), std::string::npos);
  EXPECT_EQ(run("return game.despawn_entity(1)"), "false");
  EXPECT_EQ(run("return game.set_entity(1, {})"), "false");
  EXPECT_EQ(run("return #game.entities_in_radius({}, 4)"), "0");
  EXPECT_EQ(run("return game.transfer_entity(1, 'd', {x = 0, y = 0, z = 0})"), "false");

  ports_.install(vm_);
  ports_.entity->nearby = {4, 2};
  // The ids keep the port's order, 4 before 2; sorting them by number would lose the nearest-first
  // order.
  EXPECT_EQ(run("local l = game.entities_in_radius({x = 1, y = 2, z = 3}, 5, 'm') return l[1] .. ',' .. l[2]"), "4,2");
  EXPECT_EQ(run("return #game.entities_in_radius({x = 1, y = 2, z = 3, domain = 'caves'}, 5)"), "2");
  EXPECT_EQ(ports_.calls(), (std::vector<std::string>{"entities_in_radius overworld (1,2,3) 5 m",
                                                      "entities_in_radius caves (1,2,3) 5 none"}));

  testing::poison(*vm_.slots().entity);
  const std::string poisoned(kEntityStorePoisoned);
  // The spec has no `pos`, yet the poisoned store is what gets reported, so the slot is looked at
  // before the spec.
  EXPECT_EQ(error_of("return game.spawn_entity({})"), poisoned);
  EXPECT_EQ(error_of("return game.entity(1)"), poisoned);
  EXPECT_EQ(error_of("return game.despawn_entity(1)"), poisoned);
  EXPECT_EQ(error_of("return game.set_entity(1, {})"), poisoned);
  EXPECT_EQ(error_of("return game.entities_in_radius({}, 1)"), poisoned);
  // Unlike the calls above, a transfer answers false on a poisoned store and raises nothing.
  EXPECT_EQ(run("return game.transfer_entity(1, 'd', {x = 0, y = 0, z = 0})"), "false");
}

}  // namespace
}  // namespace varnok::script
