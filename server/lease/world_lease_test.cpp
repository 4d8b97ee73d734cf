/*
 * Checks aiming, position conversion, the lease and riding against small in-memory setups. The
 * aiming tests cast a ray through a world with a single loaded chunk, so a test can place cells
 * and entities at exact distances and also look past the loaded area. The riding tests need no
 * ServerWorld: they use air-filled chunks, an entity store and one rider, whose ride state carries
 * over from step to step within a test.
 */
#include "server/lease/world_lease.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/persist/test_world.h"
#include "core/phys/testing/test_world.h"
#include "server/world/sim_generator.h"

namespace varnok {
namespace {

using world::ServerWorld;

// Players made with different numbers have different ids, as only the first byte varies.
PlayerUuid player(uint8_t n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = n;
  return PlayerUuid(bytes);
}

// The offset is the middle of the box's base: width 2 at z = 21 spans z from 20 to 22, and the
// height goes up from y.
Entity box_at(ChunkPos chunk, std::array<float, 3> offset, float width, float height = 2) {
  Entity e;
  e.source = "m:mob";
  e.chunk = chunk;
  e.offset = offset;
  e.collider = Collider{width, height};
  return e;
}

class Aim : public testing::TestWorld {
 protected:
  void SetUp() override {
    world_.emplace(open({"m:stone"}), 1);
    // Only this chunk is loaded, which the tests on unloaded chunks depend on.
    ASSERT_TRUE(world_->ensure_chunk("overworld", {0, 0, 0}, gen_).ok());
  }
  void stone_cell(int32_t x, int32_t y, int32_t z) {
    ASSERT_TRUE(world_->apply_edit("overworld", {world::WorldEdit::Cell, material("m:stone"), {x, y, z}, 0}, gen_).ok());
  }
  // From (24, 24, 10) of chunk (0, 0, 0), looking along +z.
  AimTarget aim(const std::optional<PlayerUuid>& exclude = std::nullopt, std::string_view domain = "overworld") {
    // The eye is 4.86 cells above the feet, which is 1.62 blocks at three cells to a block.
    return WorldLease::aim(*world_, &entities_, domain, {0, 0, 0}, {24, 19.14f, 10}, {24, 24, 10}, 0, 0, exclude);
  }
  EntityId add(Entity e) { return entities_.insert_spawned("overworld", std::move(e)); }

  world::SimGenerator gen_{nullptr};  // without mods every chunk is air
  std::optional<ServerWorld> world_;
  ServerEntities entities_;
};

// The eye is at z = 10 and the stone's near face at z = 20, so both candidates start out exactly
// 10 cells away.
TEST_F(Aim, AnEntityWinsATieWithACell) {
  stone_cell(24, 24, 20);
  const auto cell = aim();
  ASSERT_TRUE(cell.has_value());
  const auto& hit = std::get<script::AimCell>(*cell);
  EXPECT_EQ(hit.cell, (CellPos{24, 24, 20}));
  EXPECT_EQ(hit.material, material("m:stone"));
  // The face is the outward normal of the side that was hit, so it points back towards the eye.
  EXPECT_EQ(hit.face, (std::array<int8_t, 3>{0, 0, -1}));
  EXPECT_EQ(hit.domain, "overworld");

  // The box's near face at z = 20: the same distance as the cell.
  Entity owned = box_at({0, 0, 0}, {24, 23, 21}, 2);
  owned.owner = player(7);
  const EntityId id = add(std::move(owned));
  const auto entity = aim();
  ASSERT_TRUE(entity.has_value());
  EXPECT_EQ(std::get<script::AimEntity>(*entity), (script::AimEntity{"overworld", id, player(7)}));

  // Just behind the cell, the cell wins.
  entities_.get_mut(id)->offset[2] = 21.01f;
  EXPECT_TRUE(std::holds_alternative<script::AimCell>(*aim()));
}

TEST_F(Aim, ReachTiesOwnMirrorAndColliders) {
  // 13.6 cells away on a clear line: nothing, though no cell was hit either.
  add(box_at({0, 0, 0}, {24, 23, 24.6f}, 2));
  EXPECT_EQ(aim(), std::nullopt);

  // Two at the same distance: the smaller id.
  const EntityId first = add(box_at({0, 0, 0}, {24, 23, 16}, 2));
  // Shifted by half a cell, this box spans x from 23.5 to 25.5 and still covers the ray at x = 24,
  // with its near face at z = 15 like the first.
  const EntityId second = add(box_at({0, 0, 0}, {24.5f, 23, 16}, 2));
  ASSERT_LT(first, second);
  EXPECT_EQ(std::get<script::AimEntity>(*aim()).entity, first);

  // A marker in front counts for nothing; the player's own mirror neither.
  Entity marker = box_at({0, 0, 0}, {24, 23, 12}, 2);
  // With a collider this box would be the nearest, its face being at z = 11, so the answers below
  // show that it is skipped.
  marker.collider.reset();
  add(std::move(marker));
  MirrorState st;
  st.chunk = {0, 0, 0};
  st.offset = {24, 20, 11.5f};
  const EntityId mirror = entities_.sync_player_entity(player(1), st);
  // The same ray is cast twice and only the excluded player changes. Player 1's mirror is passed
  // over for player 1, but is the nearest hit for player 2.
  EXPECT_EQ(std::get<script::AimEntity>(*aim(player(1))).entity, first);
  EXPECT_EQ(std::get<script::AimEntity>(*aim(player(2))).entity, mirror);
  // Without entity access only cells count.
  EXPECT_EQ(WorldLease::aim(*world_, nullptr, "overworld", {0, 0, 0}, {}, {24, 24, 10}, 0, 0, std::nullopt),
            std::nullopt);
}

TEST_F(Aim, NothingInAChunkThatIsNotLoaded) {
  add(box_at({0, 0, 0}, {24, 23, 16}, 2));
  EXPECT_EQ(aim(std::nullopt, "caves"), std::nullopt);
  // Looking down out of the loaded chunk into one that is not.
  EXPECT_EQ(WorldLease::aim(*world_, &entities_, "overworld", {0, 0, 0}, {24, 0, 24}, {24, 1, 24}, 0, -0.25f,
                            std::nullopt),
            std::nullopt);
  // The ray ends where the loaded chunks end; an entity past that still counts.
  const EntityId beyond = add(box_at({0, 0, 1}, {24, 23, 2}, 2));
  const auto found = WorldLease::aim(*world_, &entities_, "overworld", {0, 0, 0}, {24, 20, 40}, {24, 24, 40}, 0, 0,
                                     std::nullopt);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::get<script::AimEntity>(*found).entity, beyond);
}

TEST(PositionToCell, FloorsIntoBlocks) {
  EXPECT_EQ(WorldLease::position_to_cell({-0.1, 0, 15.99}), (BlockPos{-1, 0, 15}));
  // For -16.5 the chunk is -2 and the offset 46.5 cells, so the block is -32 + 15 = -17.
  // Truncating instead of flooring would give -16.
  EXPECT_EQ(WorldLease::position_to_cell({16.0, -16.5, 1e12}), (BlockPos{16, -17, INT32_MAX}));
  EXPECT_EQ(WorldLease::position_to_cell({0, NAN, 0}), std::nullopt);
  EXPECT_EQ(WorldLease::position_to_cell({INFINITY, 0, 0}), std::nullopt);
}

TEST(Lease, LendsAndTakesBack) {
  // A local fixture, needed for its open(). TestBody is pure virtual in the test base class, so it
  // has to be defined before an object can be made.
  struct Fixture : testing::TestWorld {
    void TestBody() override {}
    ServerWorld make() { return ServerWorld(open({"m:stone"}), 42); }
  } fixture;
  WorldLease lease;
  ASSERT_TRUE(lease.read().ok());
  // The guard is a temporary that ends with the statement. Kept in a variable, it would still hold
  // the slot's lock when lend asks for it.
  EXPECT_FALSE(lease.read()->operator*().has_value());
  lease.lend(fixture.make());
  EXPECT_EQ(lease.read()->operator*()->seed(), 42u);
  EXPECT_EQ(lease.take_back().seed(), 42u);
  // The line above emptied the slot, so taking the world a second time must panic.
  EXPECT_EQ(catch_panic([&] { (void)lease.take_back(); }), "the world was lent and did not come back");
}

// ---- Riding ----

class Riding : public ::testing::Test {
 protected:
  // There is no ground anywhere in these chunks, so a mount that is stepped falls.
  void SetUp() override { chunks_.fill_air({-1, -1, -1}, {1, 1, 1}); }
  BodyWorld world() const { return BodyWorld{&chunks_, {}, {}, nullptr}; }
  EntityId add(Entity e, std::string_view domain = "overworld") { return entities_.insert_spawned(domain, std::move(e)); }
  // Passes default options, so the seat comes from the collider's height and sneaking does not
  // dismount.
  MountOutcome mount(RiderBody* body, EntityId id, const std::function<bool(EntityId)>& ridden = {}) {
    return WorldLease::mount_entity(entities_, body, ridden, id, {});
  }

  testing::TestChunks chunks_;
  ServerEntities entities_;
  // The rider starts with an offset, mode and fall that differ from what mounting sets, so a value
  // left untouched fails the checks.
  RiderBody rider_{"overworld", {0, 0, 0}, {5, 5, 5}, {1, 1, 1}, 3, false, 9, 0, {}};
};

TEST_F(Riding, MountChecks) {
  using script::MountRefusal;
  // Width 48 is still accepted and 48.01 is not, which pins the limit from both sides.
  const EntityId wide = add(box_at({0, 0, 0}, {24, 10, 24}, 48, 3));
  const EntityId too_wide = add(box_at({0, 0, 0}, {24, 10, 24}, 48.01f, 3));
  const EntityId elsewhere = add(box_at({0, 0, 0}, {24, 10, 24}, 2), "caves");
  const EntityId mirror = entities_.sync_player_entity(player(2), MirrorState{});

  EXPECT_EQ(mount(nullptr, wide), MountRefusal::NotConnected);
  EXPECT_EQ(mount(&rider_, entity_id(99, 0)), MountRefusal::NoSuchEntity);
  EXPECT_EQ(mount(&rider_, mirror), MountRefusal::APlayer);
  EXPECT_EQ(mount(&rider_, too_wide), MountRefusal::NoCollider);
  // The callback says the entity is ridden, yet the domain is the reason given: that check comes
  // first.
  EXPECT_EQ(mount(&rider_, elsewhere, [](EntityId) { return true; }), MountRefusal::AnotherDomain);
  EXPECT_EQ(mount(&rider_, wide, [](EntityId) { return true; }), MountRefusal::Ridden);
  EXPECT_FALSE(rider_.ride.riding());

  EXPECT_EQ(mount(&rider_, wide), std::nullopt);
  EXPECT_EQ(rider_.ride.mount, wide);
  EXPECT_EQ(rider_.ride.seat, (std::array<float, 3>{0, 3, 0}));
  // The mount's y of 10 plus the default seat height of 3 gives 13.
  EXPECT_EQ(rider_.offset, (std::array<float, 3>{24, 13, 24}));
  EXPECT_EQ(rider_.fall, 0);
  EXPECT_EQ(rider_.mode, 0);
  const EntityId other = add(box_at({0, 0, 0}, {24, 10, 24}, 2));
  EXPECT_EQ(mount(&rider_, other), MountRefusal::AlreadyRiding);
  EXPECT_EQ(mount(&rider_, wide), std::nullopt) << "the same mount again";
}

TEST_F(Riding, TheRiderMovesWithItsMountAndComesOff) {
  const EntityId horse = add(box_at({0, 0, 0}, {47, 20, 24}, 3, 3));
  ASSERT_EQ(mount(&rider_, horse), std::nullopt);

  // Sneaking without sneak_dismounts keeps the ride; the mount moves.
  EntityDrive input;
  input.gait = Gait::Sneak;
  entities_.begin_bodies();
  MoveOutcome moved = WorldLease::move_body(entities_, player(1), rider_, input, world());
  EXPECT_EQ(moved.kind, MoveOutcome::Rode);
  // One step through air has lowered the mount, and the rider's height has followed it with the
  // seat's 3 cells added.
  EXPECT_LT(rider_.ride.offset[1], 20.0f);
  EXPECT_EQ(rider_.offset[1], rider_.ride.offset[1] + 3);

  // The mount is despawned: the rider lands where it last was.
  const ChunkPos last_chunk = rider_.ride.chunk;
  const auto last = rider_.ride.offset;
  ASSERT_TRUE(entities_.despawn(horse).has_value());
  moved = WorldLease::move_body(entities_, player(1), rider_, input, world());
  ASSERT_EQ(moved.kind, MoveOutcome::Dismounted);
  EXPECT_EQ(moved.dismount->reason, DismountReason::Gone);
  EXPECT_EQ(moved.dismount->entity, horse);
  EXPECT_EQ(rider_.chunk, last_chunk);
  // The rider is put at the mount's own offset, without the seat's height.
  EXPECT_EQ(rider_.offset, last);
  EXPECT_EQ(rider_.velocity, (std::array<float, 3>{0, 0, 0}));
  // The mount fell straight down, so x is still 47 cells into chunk 0, or 47 / 3 blocks.
  EXPECT_DOUBLE_EQ(moved.dismount->x, 47.0 / 3.0);
  EXPECT_FALSE(rider_.ride.riding());
  EXPECT_EQ(WorldLease::move_body(entities_, player(1), rider_, input, world()).kind, MoveOutcome::NotRiding);
}

TEST_F(Riding, TakingABodyOff) {
  const EntityId horse = add(box_at({0, 0, 0}, {10, 10, 10}, 3, 3));
  ASSERT_EQ(mount(&rider_, horse), std::nullopt);

  // Moved by a mod: stays at the new position.
  rider_.chunk = {1, 0, 0};
  rider_.offset = {1, 2, 3};
  rider_.fall = 4;
  auto record = WorldLease::take_body(player(1), rider_, DismountReason::Dismount, true);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->reason, DismountReason::Dismount);
  EXPECT_EQ(rider_.chunk, (ChunkPos{1, 0, 0}));
  EXPECT_EQ(rider_.offset, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(rider_.fall, 0);
  // The first call cleared the ride, so there is nothing left to take off.
  EXPECT_EQ(WorldLease::take_body(player(1), rider_, DismountReason::Dismount, true), std::nullopt);

  // Sneaking off a mount that lets it: put at the mount's feet.
  script::MountOptions options;
  options.sneak_dismounts = true;
  ASSERT_EQ(WorldLease::mount_entity(entities_, &rider_, {}, horse, options), std::nullopt);
  EntityDrive input;
  input.gait = Gait::Sneak;
  const MoveOutcome off = WorldLease::move_body(entities_, player(1), rider_, input, world());
  ASSERT_EQ(off.kind, MoveOutcome::Dismounted);
  EXPECT_EQ(off.dismount->reason, DismountReason::Sneak);
  // The sneak is handled before the mount is stepped, so the horse has not fallen and its offset
  // is unchanged.
  EXPECT_EQ(rider_.offset, (std::array<float, 3>{10, 10, 10}));
  EXPECT_EQ(dismount_reason_name(off.dismount->reason), "sneak");
}

TEST_F(Riding, ASeatBeyondTheWorldsEdgeStaysAnchoredAtTheMount) {
  // The ride is filled in by hand, without mount_entity, so no entity has to exist this far out.
  rider_.ride.domain = "overworld";
  rider_.ride.chunk = {3749, 0, 0};
  rider_.ride.offset = {40, 0, 0};
  rider_.ride.seat = {0, 0, 1e9f};
  WorldLease::apply_heading(rider_, 1.5707964f);  // a quarter turn sends the seat along x
  EXPECT_EQ(rider_.chunk, (ChunkPos{3749, 0, 0}));
}

}  // namespace
}  // namespace varnok
