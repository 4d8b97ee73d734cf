#include "server/entity/server_entities.h"

#include <gtest/gtest.h>

namespace varnok {
namespace {

Entity mob(ChunkPos chunk, std::string source = "m:mob") {
  Entity e;
  e.source = std::move(source);
  e.chunk = chunk;
  e.offset = {24, 0, 24};
  e.collider = Collider{1.8f, 1.8f};
  return e;
}

PlayerUuid player(uint8_t n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = n;
  return PlayerUuid(bytes);
}

MirrorState at(ChunkPos chunk) {
  MirrorState s;
  s.chunk = chunk;
  s.offset = {1, 2, 3};
  return s;
}

constexpr ChunkPos kA{0, 0, 0};
constexpr ChunkPos kB{1, 0, 0};

TEST(ServerEntities, AdoptingAChunkTwiceDuplicatesNothing) {
  ServerEntities s;
  s.spawn("overworld", kA, {mob(kA), mob(kA)});
  s.spawn("overworld", kA, {mob(kA), mob(kA), mob(kA)});
  EXPECT_EQ(s.entities().live(), 2u);
  EXPECT_TRUE(s.dirty_chunks().empty());  // adopting marks nothing

  // Once taken out, the chunk may be adopted again.
  ASSERT_TRUE(s.take_chunk_entities("overworld", kA).has_value());
  s.spawn("overworld", kA, {mob(kA)});
  EXPECT_EQ(s.entities().live(), 1u);
}

TEST(ServerEntities, TakingChunks) {
  ServerEntities s;
  s.spawn("caves", kA, {});
  s.spawn("caves", kB, {mob(kB), mob(kB)});
  s.spawn("overworld", kB, {mob(kB)});
  s.mark_chunk_dirty("caves", kB);

  auto empty = s.take_chunk_entities("caves", kA);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(s.take_chunk_entities("caves", {9, 9, 9}), std::nullopt);

  auto taken = s.take_chunk_entities("caves", kB);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 2u);
  EXPECT_TRUE(s.dirty_chunks().empty());
  EXPECT_EQ(s.count_in_domain("caves"), 0u);
  EXPECT_EQ(s.count_in_domain("overworld"), 1u);  // the same chunk of another domain stays
}

TEST(ServerEntities, AChunkWithAMirrorIsNotTaken) {
  ServerEntities s;
  s.spawn("overworld", kA, {mob(kA)});
  s.mark_chunk_dirty("overworld", kA);
  s.sync_player_entity(player(1), at(kA));
  EXPECT_EQ(s.take_chunk_entities("overworld", kA), std::nullopt);
  EXPECT_EQ(s.entities().live(), 2u);
  EXPECT_EQ(s.adopted_chunks().at("overworld").count(kA), 1u);
  EXPECT_EQ(s.dirty_chunks().at("overworld").count(kA), 1u);
}

TEST(ServerEntities, DomainsAndStaleIds) {
  ServerEntities s;
  EXPECT_EQ(s.entity_domains(), std::vector<std::string>{"overworld"});
  s.spawn("overworld", kA, {mob(kA)});
  s.spawn("caves", kA, {});
  const EntityId id = s.entities().ids().front();

  s.set_domain(id, "overworld");
  EXPECT_TRUE(s.dirty_chunks().empty()) << "the domain it already has marks nothing";
  s.set_domain(id, "caves");
  EXPECT_EQ(s.domain_of(id), "caves");
  EXPECT_EQ(s.dirty_chunks().at("overworld"), std::set<ChunkPos>{kA});  // the domain it left
  EXPECT_EQ(s.entity_domains(), (std::vector<std::string>{"caves", "overworld"}));
  s.set_domain(id, "overworld");
  EXPECT_EQ(s.entity_domains(), std::vector<std::string>{"overworld"});

  ASSERT_TRUE(s.despawn(id).has_value());
  const EntityId reused = s.insert_spawned("overworld", mob(kA));
  EXPECT_EQ(entity_index(reused), entity_index(id));
  EXPECT_EQ(s.get_mut(id), nullptr);
  EXPECT_EQ(s.despawn(id), std::nullopt);
  s.set_domain(id, "nether");
  EXPECT_EQ(s.entity_domains(), std::vector<std::string>{"overworld"}) << "a stale id is skipped";
}

TEST(ServerEntities, SnapshotsCoverEveryDirtyChunkAndNoMirror) {
  ServerEntities s;
  s.spawn("overworld", kA, {mob(kA, "m:a"), mob(kB, "m:b")});
  s.spawn("overworld", kB, {});
  s.spawn("caves", kA, {});
  s.sync_player_entity(player(1), at(kA));
  const EntityId first = s.entities().ids().front();
  s.get_mut(first)->chunk = kB;  // walks out of A
  s.mark_standing(first);
  s.mark_chunk_dirty("caves", kA);

  const auto rows = s.collect_snapshots();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].domain, "caves");
  EXPECT_TRUE(rows[0].entities.empty());
  EXPECT_EQ(rows[1].chunk, kA);
  EXPECT_TRUE(rows[1].entities.empty()) << "the mirror standing in A is never saved";
  EXPECT_EQ(rows[2].chunk, kB);
  ASSERT_EQ(rows[2].entities.size(), 2u);
  EXPECT_EQ(rows[2].entities[0].source, "m:a");  // slot order
  EXPECT_TRUE(s.dirty_chunks().empty());
  EXPECT_TRUE(s.collect_snapshots().empty());
}

// A change in a chunk whose stored entities are not in memory must not make
// the next save replace those stored rows: it waits until they are adopted.
TEST(ServerEntities, ChangesWaitForTheChunksStoredEntities) {
  ServerEntities s;
  const EntityId spawned = s.insert_spawned("caves", mob(kB));
  EXPECT_EQ(s.domain_of(spawned), "caves");
  EXPECT_TRUE(s.dirty_chunks().empty());
  EXPECT_EQ(s.waiting_chunks().at("caves"), std::set<ChunkPos>{kB});
  EXPECT_TRUE(s.collect_snapshots().empty());
  // Not ours to replace on unload either.
  EXPECT_EQ(s.take_chunk_entities("caves", kB), std::nullopt);
  EXPECT_EQ(s.entities().live(), 1u);

  s.spawn("caves", kB, {mob(kB, "m:stored")});
  EXPECT_TRUE(s.waiting_chunks().empty());
  const auto rows = s.collect_snapshots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].domain, "caves");
  EXPECT_EQ(rows[0].entities.size(), 2u);
}

TEST(ServerEntities, PutBackKeepsTakenEntitiesDirty) {
  ServerEntities s;
  s.spawn("overworld", kA, {mob(kA)});
  auto taken = s.take_chunk_entities("overworld", kA);
  ASSERT_TRUE(taken.has_value());
  s.put_back({ChunkEntityRows{"overworld", kA, std::move(*taken)}});
  EXPECT_EQ(s.entities().live(), 1u);
  EXPECT_EQ(s.dirty_chunks().at("overworld"), std::set<ChunkPos>{kA});
}

}  // namespace
}  // namespace varnok
