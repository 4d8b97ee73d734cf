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

// What a mod keeps is what is in memory and what is stored in chunks not
// loaded: an entity moving between the two stays counted once, and a
// destroyed domain's stored entities count for no one.
TEST(ServerEntities, AModKeepsItsEntitiesInMemoryAndStored) {
  ServerEntities s;
  s.set_stored_counts({{"overworld", {{"m:mob", 3}, {"other", 1}}}, {"cave/1", {{"m:mob", 2}}}});
  EXPECT_EQ(s.kept_from("m:mob"), 5u);
  EXPECT_EQ(s.live_from("m:mob"), 0u);
  // The chunk comes in with two of the three: counted once, now in memory.
  s.spawn("overworld", kA, {mob(kA), mob(kA)});
  EXPECT_EQ(s.live_from("m:mob"), 2u);
  EXPECT_EQ(s.kept_from("m:mob"), 5u);
  // A new one, then the chunk goes out to be saved: still the mod's.
  s.insert_spawned("overworld", mob(kA));
  EXPECT_EQ(s.kept_from("m:mob"), 6u);
  auto taken = s.take_chunk_entities("overworld", kA);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 3u);
  EXPECT_EQ(s.live_from("m:mob"), 0u);
  EXPECT_EQ(s.kept_from("m:mob"), 6u);
  // Adopted again, with what was saved.
  s.spawn("overworld", kA, std::move(*taken));
  EXPECT_EQ(s.kept_from("m:mob"), 6u);
  EXPECT_EQ(s.kept_from("other"), 1u);
  s.forget_stored("cave/1");
  EXPECT_EQ(s.kept_from("m:mob"), 4u);
  // Records nobody counted (rows unreadable at start) take nothing away.
  s.spawn("overworld", kB, {mob(kB, "stranger")});
  EXPECT_EQ(s.kept_from("stranger"), 1u);
  EXPECT_EQ(s.kept_from("other"), 1u);
}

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


// The tick syncs every mirror in one pass; it must leave the store exactly as
// syncing each player and then dropping the absent would: the same ids (slots
// freed by the drops are not reused by the same pass), the same mirrors.
TEST(ServerEntities, SyncingEveryMirrorAtOnceMatchesOneByOne) {
  struct Round {
    const char* name;
    std::vector<uint8_t> present;
    bool despawn_first_mirror = false;  // a mod removes a mirror before the pass
    bool mob_first = false;             // a mob takes the lowest free slot first
  };
  const Round rounds[] = {
      {"first players", {2, 4, 6}},
      {"the same again", {2, 4, 6}},
      {"one joins between, one after", {2, 3, 4, 6, 9}},
      {"the first and last leave while one joins", {3, 4, 5, 6}},
      {"a mob takes a freed slot", {3, 5, 6, 7}, false, true},
      {"a mirror despawned by a mod", {3, 5, 6, 7}, true},
      {"everyone leaves", {}},
      {"back", {1, 2}},
  };
  ServerEntities batch, single;
  const auto state = [](const ServerEntities& s) {
    std::string out;
    for (EntityId id : s.entities().ids()) {
      const Entity* e = s.get(id);
      out += std::to_string(id) + (s.is_mirror(id) ? " mirror " : " ") + std::to_string(e->chunk.x) + " " +
             std::to_string(e->hands[0] ? e->hands[0]->units : 0) + "\n";
    }
    for (const auto& [p, id] : s.player_entities()) out += p.short_form() + " " + std::to_string(id) + "\n";
    return out;
  };
  int step = 0;
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    ++step;
    for (ServerEntities* s : {&batch, &single}) {
      if (r.despawn_first_mirror && !s->player_entities().empty()) {
        ASSERT_TRUE(s->despawn(s->player_entities().begin()->second).has_value());
      }
      if (r.mob_first) s->insert_spawned("overworld", mob(kA));
    }
    std::vector<PlayerUuid> present;
    std::vector<MirrorState> states;
    for (uint8_t n : r.present) {
      present.push_back(player(n));
      MirrorState st = at({step + n, 0, 0});
      st.held[0] = Stack{1, std::nullopt, std::nullopt, static_cast<uint32_t>(step), std::nullopt};
      states.push_back(st);
    }
    for (size_t i = 0; i < present.size(); ++i) single.sync_player_entity(present[i], states[i]);
    single.drop_absent_player_entities(present);
    batch.sync_player_entities(present, states);
    ASSERT_EQ(state(batch), state(single));
  }
}

}  // namespace
}  // namespace varnok
