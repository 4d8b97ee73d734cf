// The entity host: what acts at once, what is queued for the tick, and how a
// ride ends when the host moves or removes what it stands on.
#include <gtest/gtest.h>

#include <cmath>

#include "server/host/entity_host.h"
#include "server/state/test_support.h"

namespace varnok::host {
namespace {

using varnok::testing::player;

// Gives each test a fresh store, fresh queues and one connected player. The tests keep their own
// hold on the shared parts, so they can read what the host wrote and take from the queues as the
// tick would.
class EntityHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parts_.entities = std::make_shared<SharedEntities>("the entity store");
    parts_.domains = std::make_shared<SharedDomainRegistry>();
    // The host and state_ share one players map, so a change made through the host shows up in
    // state_.
    parts_.players = state_->players;
    parts_.requests = std::make_shared<HostRequests>();
    parts_.dismounts = std::make_shared<RequestQueue<DismountRecord>>("the ride queue", 64);
    // Only player(1) is connected; the tests use player(2) for calls that must fail.
    state_->insert_player(player(1), {0, 0, 0}, 0);
  }
  // Inserts straight into the store, past the host's size and quota checks, because the host's own
  // spawn cannot choose a domain. The offset is in cells, not blocks.
  EntityId spawn(std::string_view domain, ChunkPos chunk, std::array<float, 3> offset, std::string source = "m") {
    Entity e;
    e.source = std::move(source);
    e.chunk = chunk;
    e.offset = offset;
    e.collider = Collider{2, 2};
    auto w = parts_.entities->write();
    return (*w)->insert_spawned(domain, std::move(e));
  }
  // Taking empties the queue, so each call reports only the rides that ended since the last one.
  std::vector<std::string> dismount_reasons() {
    std::vector<std::string> out;
    for (const DismountRecord& r : parts_.dismounts->take()) out.emplace_back(dismount_reason_name(r.reason));
    return out;
  }

  std::shared_ptr<SharedState> state_ = varnok::testing::make_state();
  EntityHostParts parts_;
};

TEST_F(EntityHostTest, MovePlayerStaysInsideTheWorldAndTakesARiderOff) {
  EntityHost host(parts_);
  // 60000 / 16 is chunk 3750, just past the edge, while 59999.5 / 16 = 3749.97 floors to 3749 and
  // is let in.
  EXPECT_FALSE(host.move_player(player(1), {60000.0, 0.0, 0.0}, std::nullopt));
  EXPECT_TRUE(host.move_player(player(1), {59999.5, 0.0, 0.0}, std::nullopt));
  EXPECT_FALSE(host.move_player(player(2), {0.0, 0.0, 0.0}, std::array{0.5f, 0.0f})) << "not connected";
  EXPECT_EQ(state_->player_chunk(player(1)), (ChunkPos{3749, 0, 0}));

  // Block 1.5 is cell 4.5, so the player stands exactly where the horse is spawned and is close
  // enough to mount it.
  ASSERT_TRUE(host.move_player(player(1), {1.5, 0.0, 1.5}, std::nullopt));
  const EntityId horse = spawn("overworld", {0, 0, 0}, {4.5f, 0, 4.5f});
  ASSERT_EQ(host.mount(player(1), horse, {}), std::nullopt);
  EXPECT_EQ(host.mounted(player(1)), horse);
  EXPECT_TRUE(dismount_reasons().empty());

  // 100.5 / 16 = 6.28 gives chunk 6 on x and z, and height 2 stays in chunk 0.
  ASSERT_TRUE(host.move_player(player(1), {100.5, 2.0, 100.5}, std::nullopt));
  EXPECT_EQ(host.mounted(player(1)), std::nullopt);
  EXPECT_EQ(dismount_reasons(), std::vector<std::string>{"dismount"});
  EXPECT_EQ(state_->player_chunk(player(1)), (ChunkPos{6, 0, 6})) << "the new position is kept";
  // This also covers the refused move of player(2), which did carry a look.
  EXPECT_TRUE(parts_.requests->turns.take().empty()) << "moves without a look turn nobody";
}

// A move with a look turns the player as the server sees them at once, and
// leaves the turn for the tick to tell their client.
TEST_F(EntityHostTest, MovePlayerWithALookTurnsThePlayer) {
  EntityHost host(parts_);
  // Both angles are exact in binary, so the tests can compare them with plain equality.
  ASSERT_TRUE(host.move_player(player(1), {1.5, 0.0, 1.5}, std::array{0.75f, -0.125f}));
  {
    auto players = state_->players->lock();
    ASSERT_TRUE(players.ok());
    EXPECT_EQ((*players)->at(player(1)).look, (std::array{0.75f, -0.125f}));
  }
  const std::vector<PlayerTurn> turns = parts_.requests->turns.take();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].player, player(1));
  EXPECT_EQ(turns[0].look, (std::array{0.75f, -0.125f}));
}

TEST_F(EntityHostTest, DespawningARiddenMountEndsTheRideAsGone) {
  EntityHost host(parts_);
  const EntityId horse = spawn("overworld", {0, 0, 0}, {4.5f, 0, 4.5f});
  ASSERT_EQ(host.mount(player(1), horse, {}), std::nullopt);
  const EntityId mule = spawn("overworld", {0, 0, 0}, {6.5f, 0, 4.5f});
  // The refusal must leave the first ride alone, which the next mount and the single "gone" below
  // depend on.
  EXPECT_EQ(host.mount(player(1), mule, {}), script::MountRefusal::AlreadyRiding);
  EXPECT_EQ(host.mount(player(1), horse, {}), std::nullopt) << "mounting the same again changes the seat only";
  EXPECT_TRUE(host.despawn_entity(horse));
  EXPECT_FALSE(host.despawn_entity(horse));
  // One reason only: neither mounting the horse again nor the second despawn may queue a record.
  EXPECT_EQ(dismount_reasons(), std::vector<std::string>{"gone"});
  EXPECT_FALSE(host.entity(horse));
  // Spawned after the despawn so that it can take over the freed slot; the old id must not then
  // find the new entity.
  const EntityId reused = spawn("overworld", {0, 0, 0}, {0, 0, 0});
  EXPECT_FALSE(host.entity(horse)) << "a stale id stays dead after its slot is reused";
  EXPECT_TRUE(host.entity(reused));
  EXPECT_FALSE(host.dismount(player(1))) << "not riding";
}

TEST_F(EntityHostTest, SearchesStayInTheirDomain) {
  EntityHost host(parts_);
  // Offsets are in cells and search radii in blocks: this one is 1 block away and the next is 4.
  const EntityId near = spawn("overworld", {0, 0, 0}, {3, 0, 0});
  const EntityId far = spawn("overworld", {0, 0, 0}, {12, 0, 0}, "other");
  // Stands at the same place as the first entity, so only the domain can tell them apart.
  spawn("caves", {0, 0, 0}, {3, 0, 0});
  EXPECT_EQ(host.entities_in_radius("overworld", {0.0, 0.0, 0.0}, 5.0, std::nullopt),
            (std::vector<EntityId>{near, far}));
  EXPECT_EQ(host.entities_in_radius("overworld", {0.0, 0.0, 0.0}, 5.0, "other"), std::vector<EntityId>{far});
  // 1 block is 3 cells, exactly the distance of the nearer entity, so the edge of the radius
  // counts as inside.
  EXPECT_EQ(host.entities_in_radius("overworld", {0.0, 0.0, 0.0}, 1.0, std::nullopt), std::vector<EntityId>{near});
  EXPECT_EQ(host.entities_in_radius("caves", {0.0, 0.0, 0.0}, 5.0, std::nullopt).size(), 1u);
}

TEST_F(EntityHostTest, QueuedRequestsAndAbilities) {
  EntityHost host(parts_);
  const EntityId mob = spawn("overworld", {0, 0, 0}, {0, 0, 0});
  EXPECT_FALSE(host.transfer_entity(mob, "nowhere", {0.0, 0.0, 0.0}));
  // A transfer to an unknown domain must fail without leaving a request for the tick.
  EXPECT_TRUE(parts_.requests->transfers.take().empty());
  EXPECT_FALSE(host.select_slot(player(2), 3));
  EXPECT_TRUE(host.select_slot(player(1), 3));
  EXPECT_EQ(parts_.requests->slot_selections.take().size(), 1u);

  script::PlayerAbilities fast;
  // Both values are out of range in different ways: 40 is cut to the limit of 16, and NaN falls
  // back to 1.
  fast.speed = 40;
  fast.gravity = std::nanf("");
  EXPECT_TRUE(host.set_player_abilities(player(1), fast));
  if (auto p = state_->players->lock(); p.ok()) {
    ConnectedPlayer& me = (**p)[player(1)];
    EXPECT_EQ(me.abilities->speed, 16.0f);
    EXPECT_EQ(me.abilities->gravity, 1.0f);
    EXPECT_FALSE(me.abilities_sent);
    // Plays the part of the sender, so that a second identical call can be seen to leave the mark
    // alone.
    me.abilities_sent = true;
  }
  EXPECT_TRUE(host.set_player_abilities(player(1), fast));
  if (auto p = state_->players->lock(); p.ok()) {
    EXPECT_TRUE((**p)[player(1)].abilities_sent) << "the same abilities are not sent again";
  }
  // Taking abilities away also needs a connected player.
  EXPECT_FALSE(host.set_player_abilities(player(2), std::nullopt));
}

TEST_F(EntityHostTest, PushingAStandingPlayerLiftsItOffTheGround) {
  EntityHost host(parts_);
  // Set by hand so that the push has something to clear.
  if (auto p = state_->players->lock(); p.ok()) (**p)[player(1)].on_ground = true;
  // The player is on foot, so the impulse lands on their own velocity and not on a mount.
  EXPECT_TRUE(host.push_player(player(1), {0, 1, 0}));
  if (auto p = state_->players->lock(); p.ok()) {
    EXPECT_FALSE((**p)[player(1)].on_ground);
    EXPECT_EQ((**p)[player(1)].velocity[1], 1.0f);
  }
}

}  // namespace
}  // namespace varnok::host
