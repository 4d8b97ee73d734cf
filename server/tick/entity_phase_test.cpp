/*
 * Runs the entity phase against a mod VM loaded with small Lua scripts, and checks what the mods
 * saw, what was logged and where the bodies ended up. The fixture wires the VM, the steppers and
 * the dismount queue into the world parts; its run method then steps one tick's frame, optionally
 * holding rides that ended earlier in that tick. Scripts record their calls in globals, which the
 * tests read back with eval_ok.
 */
#include "server/tick/entity_phase.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"
#include "server/tick/test_world_parts.h"
#include "server/world/mod_entity_steps.h"

namespace varnok::tick {
namespace {

using script::testing::eval_ok;
using script::testing::load;

class EntityPhaseTest : public testing::WorldPhaseTest {
 protected:
  EntityPhaseTest() {
    parts.vm = &vm;
    parts.steppers = &steps;
    parts.dismount_requests = &dismounts;
  }
  EntityId spawn(const std::string& source, const std::string& domain, ChunkPos chunk) {
    Entity e;
    e.source = source;
    e.chunk = chunk;
    e.offset = {24, 24, 24};
    e.collider = Collider{1.8f, 1.8f};
    return entities.write().value()->insert_spawned(domain, std::move(e));
  }
  void run(uint64_t tick, std::vector<DismountRecord> earlier = {}) {
    with_frame(tick, [&](TickContext& ctx, TickFrame& frame) {
      frame.dismounts = std::move(earlier);
      step_entity_phase(ctx, frame);
    });
  }

  // The steppers are built over vm, so vm must be declared first: members are built in this order
  // and destroyed in reverse.
  script::ModVm vm = script::testing::new_vm();
  world::ModEntitySteps steps{vm};
  RequestQueue<DismountRecord> dismounts{"the dismount queue", 4096};
};

DismountRecord ride_end(DismountReason reason, EntityId mount) {
  return {"overworld", varnok::testing::player(1), mount, 1.5, 2.0, 3.5, reason};
}

TEST_F(EntityPhaseTest, EveryEndedRideReachesTheModsInTheOrderItEnded) {
  load(vm, "m", "seen = '' game.register_on_dismount(function(ev) seen = seen .. ev.reason .. ':' .. ev.entity .. ' ' end)");
  load(vm, "bad", "game.register_on_dismount(function(ev) error('no') end)");
  // Queued before the run, yet expected last: the frame's own two rides come before what the queue
  // holds.
  dismounts.push(ride_end(DismountReason::Gone, 9));
  log::Capture capture;
  run(5, {ride_end(DismountReason::Sneak, 7), ride_end(DismountReason::Leave, 8)});
  EXPECT_EQ(eval_ok(vm, "m", "return seen"), "sneak:7 leave:8 gone:9 ");
  EXPECT_EQ(dismounts.size(), 0u);
  auto failed = capture.events();
  // Three rides ended, but the bad mod is disabled at its first error, so it is reported once.
  ASSERT_EQ(std::count_if(failed.begin(), failed.end(),
                          [](const log::Event& e) {
                            return e.message.starts_with("mod disabled after an on_dismount failure: ");
                          }),
            1);
  EXPECT_TRUE(slot.has_value());
}

TEST_F(EntityPhaseTest, SteppersSeeOnlyTheirOwnEntitiesAndAFailureIsReportedOncePerMod) {
  load(vm, "a", "seen = '' game.register_on_entity_step(function(id) seen = seen .. id .. ' ' end)");
  load(vm, "b", "calls = 0 game.register_on_entity_step(function(id) calls = calls + 1 error('no') end)");
  // The spawn order a, b, b, a is also the slot order, so a1 comes before a2 in the group.
  const EntityId a1 = spawn("a", "overworld", {0, 0, 0});
  spawn("b", "overworld", {0, 0, 0});
  spawn("b", testing::kCave, {0, 0, 0});
  const EntityId a2 = spawn("a", testing::kCave, {0, 0, 0});
  {
    auto e = entities.read().value();
    const world::EntitiesByMod grouped = group_by_source(*e);
    EXPECT_EQ(grouped.at("a"), (std::vector<EntityId>{a1, a2}));
    EXPECT_EQ(grouped.at("b").size(), 2u);
  }
  log::Capture capture;
  run(5);
  EXPECT_EQ(eval_ok(vm, "a", "return seen"), std::to_string(a1) + " " + std::to_string(a2) + " ");
  // The mod has an entity in each of two domains, but its first error disables it, so the second
  // is never handed to it.
  EXPECT_EQ(eval_ok(vm, "b", "return calls"), "1");
  size_t failures = 0;
  for (const auto& ev : capture.events()) failures += ev.message.starts_with("entity step failed: ") ? 1 : 0;
  EXPECT_EQ(failures, 1u);
  // An operator reads it once: the VM's event; the phase's own note is debug.
  std::vector<std::string> told;
  for (const auto& ev : capture.events())
    if (ev.level <= log::Level::Warn && ev.field("mod_id") == "b") told.push_back(ev.message);
  EXPECT_EQ(told, std::vector<std::string>{"disabling mod after an entity step failure"});
}

TEST_F(EntityPhaseTest, BodiesFallInEveryDomainAndCrossingsMarkBothChunks) {
  for (const std::string& domain : {std::string("overworld"), testing::kCave}) {
    resident(domain, {0, 0, 0});
    resident(domain, {0, -1, 0});
  }
  Entity e;
  e.source = "m";
  e.collider = Collider{1.8f, 1.8f};
  // The bodies start 0.5 above the chunk's lower face, so a short fall takes them into the chunk
  // below.
  e.offset = {24, 0.5f, 24};
  EntityId ids[2];
  {
    auto store = entities.write().value();
    store->spawn("overworld", {0, 0, 0}, {});
    store->spawn("overworld", {0, -1, 0}, {});
    ids[0] = store->insert_spawned("overworld", e);
    ids[1] = store->insert_spawned(testing::kCave, e);
    store->collect_snapshots();
  }
  for (uint64_t t = 0; t < 10; ++t) run(t);
  auto store = entities.read().value();
  for (EntityId id : ids) EXPECT_EQ(store->get(id)->chunk, (ChunkPos{0, -1, 0})) << id;
  // The chunk left behind is marked as well as the one entered; the cave's marks are not checked
  // here.
  EXPECT_EQ(store->dirty_chunks().at("overworld"), (std::set<ChunkPos>{{0, -1, 0}, {0, 0, 0}}));
}

}  // namespace
}  // namespace varnok::tick
