/*
 * Checks the entity store's id and slot rules, its radius search, and how a patch writes or skips
 * fields. The store tests build small stores whose exact ids can be predicted from the order of
 * inserts and removals. The patch tests apply one patch to a prepared entity and compare both the
 * returned flag and the resulting fields, so a skipped field must leave its old value behind.
 */
#include "core/ent/store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace varnok {

// Sets a slot's generation directly, because reaching the last one through removals would take
// over four billion rounds. The index must belong to an existing slot; it is not checked.
struct EntityStoreTestAccess {
  static void set_generation(EntityStore& store, uint32_t index, uint32_t generation) {
    store.slots_[index].generation = generation;
  }
};

namespace {

Entity at(ChunkPos chunk, float x, float y = 0, float z = 0) {
  Entity e;
  e.source = "test";
  e.chunk = chunk;
  e.offset = {x, y, z};
  return e;
}

Entity named(std::string source) {
  Entity e;
  e.source = std::move(source);
  return e;
}

// The second insert reuses index 0 after one removal, so its id is 1 shifted left by 32 bits,
// 4294967296.
TEST(EntityStore, IdsCarryTheGenerationOfTheirSlot) {
  EntityStore store;
  const EntityId first = store.insert(named("a"));
  EXPECT_EQ(first, 0u);
  ASSERT_TRUE(store.remove(first));
  const EntityId second = store.insert(named("b"));
  EXPECT_EQ(second, 4294967296u);  // generation 1, index 0

  // The old id resolves to nothing and removes nothing.
  EXPECT_EQ(store.get(first), nullptr);
  EXPECT_FALSE(store.remove(first));
  // An assertion rather than an expectation, as the next line dereferences the pointer.
  ASSERT_NE(store.get(second), nullptr);
  EXPECT_EQ(store.get(second)->source, "b");
  EXPECT_EQ(store.live(), 1u);

  // Unknown indices and removing twice change nothing.
  EXPECT_FALSE(store.remove(entity_id(7, 0)));
  EXPECT_EQ(store.remove(second)->source, "b");
  EXPECT_FALSE(store.remove(second));
  EXPECT_EQ(store.live(), 0u);
  EXPECT_TRUE(store.ids().empty());
}

// Removing 3 and then 1 leaves the free list as {3, 1}. The inserts take 1, then 3, and with the
// list empty the third appends index 5.
TEST(EntityStore, ReusesTheLowestFreeIndexFirst) {
  EntityStore store;
  std::vector<EntityId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(store.insert(named("e")));
  ASSERT_TRUE(store.remove(ids[3]));
  ASSERT_TRUE(store.remove(ids[1]));
  EXPECT_EQ(store.insert(named("x")), entity_id(1, 1));
  EXPECT_EQ(store.insert(named("y")), entity_id(3, 1));
  EXPECT_EQ(store.insert(named("z")), entity_id(5, 0));
  // The listing follows slot index, not the order of insertion or the numeric value of the ids.
  EXPECT_EQ(store.ids(), (std::vector<EntityId>{entity_id(0, 0), entity_id(1, 1), entity_id(2, 0), entity_id(3, 1),
                                                entity_id(4, 0), entity_id(5, 0)}));
  EXPECT_EQ(store.live(), 6u);
}

TEST(EntityStore, RetiresASlotAtTheLastGeneration) {
  EntityStore store;
  store.insert(named("a"));
  const EntityId second = store.insert(named("b"));
  // The entity stays in place while its generation jumps, so the id returned by the insert goes
  // stale and only the rebuilt one matches.
  EntityStoreTestAccess::set_generation(store, 1, EntityStore::kLastGeneration);
  const EntityId old = entity_id(1, EntityStore::kLastGeneration);
  EXPECT_FALSE(store.remove(second));  // the generation no longer matches
  ASSERT_TRUE(store.remove(old));
  // The removal left the generation where it was instead of wrapping it to 0.
  EXPECT_EQ(store.slots()[1].generation, EntityStore::kLastGeneration);
  // Index 1 is never handed out again, so id `old` can never repeat.
  EXPECT_EQ(store.insert(named("c")), entity_id(2, 0));
  EXPECT_EQ(store.get(old), nullptr);
}

// The centre sits at offset 47, next to the chunk's far edge, so the nearest neighbours lie on
// both sides of a chunk border. The entity in chunk 1 is 48 + 0 - 47 = 1 cell away, as is the one
// at offset 46.
TEST(EntityStore, WithinRadiusSortsByDistanceThenId) {
  EntityStore store;
  const EntityId far = store.insert(at({0, 0, 0}, 10));
  const EntityId east = store.insert(at({1, 0, 0}, 0));  // 1 cell from offset 47
  const EntityId west = store.insert(at({0, 0, 0}, 46));
  const EntityId edge = store.insert(at({0, 0, 0}, 47, 0, 5));  // exactly on the radius
  // 5.01 squared is about 25.1, just over the limit of 25.
  store.insert(at({0, 0, 0}, 47, 5.01f));
  store.insert(at({0, 1, 0}, 47));  // a chunk above

  const auto found = store.within_radius({0, 0, 0}, {47, 0, 0}, 5);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], std::make_pair(east, 1.0f));
  EXPECT_EQ(found[1], std::make_pair(west, 1.0f));  // equal distance: higher id second
  EXPECT_EQ(found[2], std::make_pair(edge, 25.0f));
  // From offset 47 to 10 is 37 cells, so a radius of 37 just reaches this entity, and it sorts
  // last.
  EXPECT_EQ(store.within_radius({0, 0, 0}, {47, 0, 0}, 37).back().first, far);

  EXPECT_TRUE(store.within_radius({0, 0, 0}, {47, 0, 0}, NAN).empty());
}

TEST(EntityStore, WithinRadiusDoesNotWrapChunkDifferences) {
  EntityStore store;
  // The true difference is 4294967295 chunks. Wrapped to 32 bits it would be -1, or 48 cells, well
  // inside the radius of 100.
  store.insert(at({std::numeric_limits<int32_t>::max(), 0, 0}, 0));
  // A 32-bit wrapping difference would put this entity one chunk away.
  EXPECT_TRUE(store.within_radius({std::numeric_limits<int32_t>::min(), 0, 0}, {0, 0, 0}, 100).empty());
}

// For -0.5 the quotient is -0.03125, which floors to chunk -1, and (-0.5 + 16) * 3 gives offset
// 46.5. Flooring rather than truncating is what keeps negative coordinates out of chunk 0.
TEST(EntityPatch, Teleports) {
  struct Case {
    std::array<double, 3> pos;
    ChunkPos chunk;
    std::array<float, 3> offset;
  };
  const Case cases[] = {
      {{-0.5, 64, 31.999}, {-1, 4, 1}, {46.5f, 0, 47.997f}},
      {{0, -16, 15.5}, {0, -1, 0}, {0, 0, 46.5f}},
      {{1e300, -1e300, 0}, {INT32_MAX, INT32_MIN, 0}, {}},  // chunk held in the i32 range
  };
  for (const Case& c : cases) {
    // Starts away from every expected result, so a patch that wrote nothing would fail the
    // comparison.
    Entity e = at({9, 9, 9}, 1, 2, 3);
    EntityPatch patch;
    patch.pos = c.pos;
    EXPECT_TRUE(patch.apply(e));
    EXPECT_EQ(e.chunk, c.chunk) << c.pos[0];
    // The row with the huge coordinates checks the chunk alone.
    if (c.pos[0] < 1e10) {
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(e.offset[a], c.offset[a], 1e-4f) << c.pos[0];
    }
  }
  // One non-finite coordinate discards the whole position.
  Entity e = at({9, 9, 9}, 1, 2, 3);
  // The x and z values are finite and would move the entity to chunk 0 on those axes if they were
  // applied separately.
  EntityPatch patch;
  patch.pos = {{0, NAN, 0}};
  EXPECT_FALSE(patch.apply(e));
  EXPECT_EQ(e.chunk, (ChunkPos{9, 9, 9}));
}

// The base entity gets nonzero values, so a field that was wrongly reset shows up as a difference.
TEST(EntityPatch, SkipsWhatCannotBeApplied) {
  Entity base = at({}, 0);
  base.velocity = {1, 2, 3};
  base.yaw = 0.5f;
  base.speed = 1;
  base.drive.walk = {1, 0};

  struct Case {
    const char* name;
    EntityPatch patch;
    bool wrote;
    float speed;
    std::array<float, 3> velocity;
    float yaw;
  };
  using V = std::array<float, 3>;
  // Designated initialisers must follow the declaration order of the patch's fields, which is why
  // velocity stands before yaw. Fields not named stay absent.
  const std::vector<Case> cases = {
      {"speed 20 is held to 16", {.speed = 20.0f}, true, 16, {1, 2, 3}, 0.5f},
      {"speed 0", {.speed = 0.0f}, true, 0, {1, 2, 3}, 0.5f},
      {"speed -0", {.speed = -0.0f}, true, 0, {1, 2, 3}, 0.5f},
      {"speed -1 alone", {.speed = -1.0f}, false, 1, {1, 2, 3}, 0.5f},
      {"speed NaN alone", {.speed = NAN}, false, 1, {1, 2, 3}, 0.5f},
      {"speed infinite alone", {.speed = INFINITY}, false, 1, {1, 2, 3}, 0.5f},
      {"one NaN velocity component", {.velocity = V{4, NAN, 6}}, false, 1, {1, 2, 3}, 0.5f},
      {"velocity", {.velocity = V{4, 5, 6}}, true, 1, {4, 5, 6}, 0.5f},
      {"bad yaw beside a good velocity", {.velocity = V{4, 5, 6}, .yaw = INFINITY}, true, 1, {4, 5, 6}, 0.5f},
      {"yaw is neither wrapped nor clamped", {.yaw = 40.0f}, true, 1, {1, 2, 3}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one patch's changes out of the next.
    Entity e = base;
    EXPECT_EQ(c.patch.apply(e), c.wrote);
    // This comparison treats -0 and 0 as equal, so the -0 row shows that the value is accepted,
    // not which sign is stored.
    EXPECT_EQ(e.speed, c.speed);
    EXPECT_EQ(e.velocity, c.velocity);
    EXPECT_EQ(e.yaw, c.yaw);
  }

  // A drive with a non-finite walk is dropped whole, gait and jump included.
  Entity e = base;
  EntityPatch drive;
  // The other walk component, the gait and the jump are all usable, so only the NaN can cause the
  // rejection.
  drive.drive = EntityDrive{{NAN, 1}, Gait::Sprint, true};
  EXPECT_FALSE(drive.apply(e));
  EXPECT_EQ(e.drive, base.drive);
}

// Asking for 50 health on a creature with a maximum of 20 stores 20 and still counts as written.
// The same patch on an entity without health reports false and does not create any.
TEST(EntityPatch, HealthFlashTintAnim) {
  Entity creature = at({}, 0);
  creature.health = EntityHealth{10, 20};
  EntityPatch health;
  health.health = 50;
  EXPECT_TRUE(health.apply(creature));
  EXPECT_EQ(creature.health->health, 20u);

  Entity mirror = at({}, 0);  // players' mirrors have no health
  EXPECT_FALSE(health.apply(mirror));
  EXPECT_FALSE(mirror.health);

  EntityPatch flash;
  flash.flash = EntityPatch::FlashRequest{{255, 0, 0}, 6};
  EXPECT_TRUE(flash.apply(creature));
  // A new flash starts with its remaining ticks equal to its total.
  EXPECT_EQ(creature.flash, (Flash{true, 6, 6, {255, 0, 0}}));
  // Reuses the same request with zero ticks, which switches off the flash just started and also
  // counts as a write.
  flash.flash->ticks = 0;
  EXPECT_TRUE(flash.apply(creature));
  EXPECT_FALSE(creature.flash.active);

  EntityPatch look;
  look.tint = Rgb{1, 2, 3};
  look.anim = 7;
  EXPECT_TRUE(look.apply(creature));
  EXPECT_EQ(creature.tint, (Rgb{1, 2, 3}));
  EXPECT_EQ(creature.anim, 7);

  // With every field absent nothing is written, so the result is false.
  EXPECT_FALSE(EntityPatch{}.apply(creature));
}

}  // namespace
}  // namespace varnok
