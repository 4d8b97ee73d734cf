/*
 * Runs the entity saves against a real test store and checks both the stored rows and the timed
 * store calls. Failures are made in two ways: a trigger refuses inserts inside the transaction,
 * and an item without a usable name fails before one is opened. The later tests add a
 * ServerEntities, to show that its waiting and dirty sets and its live entities are right after a
 * save that loads, fails or puts back.
 */
#include "server/entity/entity_save.h"

#include <gtest/gtest.h>

#include "core/persist/test_world.h"

namespace varnok::handle {
namespace {

using world::ServerWorld;

Entity mob(ChunkPos chunk, std::string source = "m:mob") {
  Entity e;
  e.source = std::move(source);
  e.chunk = chunk;
  e.collider = Collider{1.8f, 1.8f};
  return e;
}

constexpr ChunkPos kA{0, 0, 0};
constexpr ChunkPos kB{-1, 2, 3};

class EntitySave : public testing::TestWorld {
 protected:
  ServerWorld make() { return ServerWorld(open({"m:stone"}), 7); }

  // The chunk's stored rows of this version.
  int64_t rows(const std::string& domain, ChunkPos c, int version = 4) {
    auto n = query("SELECT count(*) FROM entities WHERE domain = '" + domain + "' AND chunk_x = " +
                   std::to_string(c.x) + " AND chunk_y = " + std::to_string(c.y) + " AND chunk_z = " +
                   std::to_string(c.z) + " AND version = " + std::to_string(version));
    // A count query gives exactly one row; -1 marks anything else, so it cannot pass for an empty
    // chunk.
    return n.size() == 1 ? std::stoll(n[0]) : -1;
  }

  // Taking the calls also empties the record, so tests call this without using the result to drop
  // the calls of their setup.
  static std::vector<std::string> names(ServerWorld& w) {
    std::vector<std::string> out;
    for (const auto& call : w.store_calls().take()) out.emplace_back(call.name);
    return out;
  }

  // Every insert into the domain fails inside the transaction.
  void refuse_inserts(const std::string& domain) {
    // The trigger lets deletes through, so a refused save has already deleted rows when it fails,
    // and the test can see them rolled back.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON entities WHEN NEW.domain = '" + domain +
         "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
};

TEST_F(EntitySave, ReplacesAChunksRowsAndAnEmptyListClearsThem) {
  ServerWorld w = make();
  std::vector<ChunkEntityRows> first{{"overworld", kA, {mob(kA), mob(kA), mob(kA), mob(kA), mob(kA)}},
                                     {"overworld", kB, {mob(kB)}}};
  EXPECT_EQ(save_entities(w, first).value(), 6u);
  EXPECT_EQ(names(w), std::vector<std::string>{"save entities"});

  std::vector<ChunkEntityRows> second{{"overworld", kA, {mob(kA), mob(kA), mob(kA)}}, {"overworld", kB, {}}};
  // Counts inserted rows, not deleted ones: three for kA and none for kB, whose empty list still
  // clears its old row.
  EXPECT_EQ(save_entities(w, second).value(), 3u);
  EXPECT_EQ(rows("overworld", kA), 3);
  EXPECT_EQ(rows("overworld", kB), 0);
  names(w);

  // Read straight from the store, so no timed call is recorded.
  auto loaded = w.store().load_entities("overworld", kA).value();
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].source, "m:mob");

  EXPECT_EQ(save_entities(w, {}).value(), 0u);
  EXPECT_TRUE(names(w).empty()) << "an empty input makes no store call";
}

TEST_F(EntitySave, EachDomainIsItsOwnTransactionInByteOrder) {
  ServerWorld w = make();
  // This row must be in place before the trigger, which would refuse it.
  ASSERT_TRUE(save_entities(w, std::vector<ChunkEntityRows>{{"zz", kA, {mob(kA)}}}).ok());
  refuse_inserts("zz");
  names(w);

  // aa is written first although it stands second. In zz the delete for kA succeeds, then the
  // insert for kB is refused, so both zz rows, indices 0 and 2, are reported.
  std::vector<ChunkEntityRows> input{{"zz", kA, {}}, {"aa", kA, {mob(kA), mob(kA)}}, {"zz", kB, {mob(kB)}}};
  std::vector<size_t> unwritten;
  auto saved = save_entities(w, input, &unwritten);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(rows("aa", kA), 2) << "the domain before the failure stays committed";
  EXPECT_EQ(rows("zz", kA), 1) << "the failing domain's delete is rolled back";
  EXPECT_EQ(unwritten, (std::vector<size_t>{0, 2}));
  // One call for each domain tried, the failed one included.
  EXPECT_EQ(names(w), (std::vector<std::string>{"save entities", "save entities"}));
}

TEST_F(EntitySave, ARecordThatCannotBeNamedOpensNoTransaction) {
  ServerWorld w = make();
  Entity dropped = mob(kA);
  dropped.item = Stack{};
  // The store was opened with m:stone alone, and this material has no name to write.
  dropped.item->material = 999;
  dropped.item->units = 27;
  std::vector<ChunkEntityRows> input{{"overworld", kA, {mob(kA), dropped}}};
  ASSERT_TRUE(save_entities(w, std::vector<ChunkEntityRows>{{"overworld", kA, {mob(kA)}}}).ok());
  auto saved = save_entities(w, input);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("the stack it is cannot be named on disk: "), std::string::npos)
      << saved.error().message();
  // The row saved earlier is still there: encoding the second entity failed before the chunk's
  // delete could run.
  EXPECT_EQ(rows("overworld", kA), 1);
}

// A mod spawns into a chunk whose stored entities were never brought in: the
// save brings them in first instead of replacing them.
TEST_F(EntitySave, StoredEntitiesOfAChangedChunkAreKept) {
  ServerWorld w = make();
  ASSERT_TRUE(save_entities(w, std::vector<ChunkEntityRows>{{"caves", kB, {mob(kB), mob(kB), mob(kB)}}}).ok());

  names(w);
  ServerEntities entities;
  // The chunk was not adopted, so it goes to the waiting set.
  entities.insert_spawned("caves", mob(kB, "m:new"));
  // Three stored entities are adopted, and together with the new one they make four rows. Had the
  // chunk been saved without the load, only the new one would be left.
  EXPECT_EQ(save_dirty_entities(w, entities).value(), 4u);
  EXPECT_EQ(rows("caves", kB), 4);
  EXPECT_EQ(entities.entities().live(), 4u);
  EXPECT_EQ(names(w), (std::vector<std::string>{"load entities", "save entities"}));

  // Adopted now: another save changes nothing and loads nothing again.
  entities.mark_chunk_dirty("caves", kB);
  // All four rows are written again, but nothing is waiting, so there is no load.
  EXPECT_EQ(save_dirty_entities(w, entities).value(), 4u);
  EXPECT_EQ(names(w), std::vector<std::string>{"save entities"});
}

TEST_F(EntitySave, AFailedSaveMarksItsChunksAgain) {
  ServerWorld w = make();
  refuse_inserts("caves");
  ServerEntities entities;
  // Both chunks are adopted up front so that the inserts mark them dirty and the save has nothing
  // to load.
  entities.spawn("aa", kA, {});
  entities.spawn("caves", kA, {});
  entities.insert_spawned("aa", mob(kA));
  entities.insert_spawned("caves", mob(kA));

  ASSERT_FALSE(save_dirty_entities(w, entities).ok());
  // aa sorts before caves and is committed before the failure, so its mark stays cleared.
  EXPECT_EQ(entities.dirty_chunks().count("aa"), 0u);
  EXPECT_EQ(entities.dirty_chunks().at("caves"), std::set<ChunkPos>{kA});

  // Taken out of an unloading chunk and not written: kept in memory, dirty.
  auto taken = entities.take_chunk_entities("caves", kA);
  ASSERT_TRUE(taken.has_value());
  // Only the entity in aa is left; the one from caves is now held by taken alone.
  EXPECT_EQ(entities.entities().live(), 1u);
  std::vector<ChunkEntityRows> rows_out{{"caves", kA, std::move(*taken)}};
  ASSERT_FALSE(save_taken_entities(w, entities, std::move(rows_out)).ok());
  // The refused save has put the entity back, and its chunk is adopted and dirty once more.
  EXPECT_EQ(entities.entities().live(), 2u);
  EXPECT_EQ(entities.dirty_chunks().at("caves"), std::set<ChunkPos>{kA});
}

}  // namespace
}  // namespace varnok::handle
