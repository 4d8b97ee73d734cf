/*
 * Checks how a WorldStore keeps chunk summaries in a real SQLite world file. Every test opens a
 * store through the fixture and also uses a second connection, either to look at the rows on disk
 * or to plant rows and a trigger behind the store's back. Together they pin down the translation
 * between runtime and world material ids, the row count the store reports, the all-or-nothing put
 * and the errors for unreadable rows.
 */
#include <gtest/gtest.h>

#include "core/persist/store.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

using WorldSummaries = testing::TestWorld;

constexpr ChunkPos kPos{1, -2, 3};

ChunkSummary level_of_air(uint8_t level) {
  return ChunkSummary::from_samples(level, std::vector<MaterialId>(ChunkSummary::sample_count(level), kAir)).value();
}

std::vector<ChunkSummary> levels(std::initializer_list<uint8_t> numbers) {
  std::vector<ChunkSummary> out;
  for (uint8_t l : numbers) out.push_back(level_of_air(l));
  return out;
}

// The samples of the stored row, as the world numbers them.
std::vector<MaterialId> stored_samples(sqlite::Connection conn, uint8_t level) {
  // Filters by level alone and reads just the first row, so it fits a table with a single row of
  // that level.
  auto st = conn.prepare("SELECT data FROM chunk_summaries WHERE level = ?1");
  EXPECT_TRUE(st->bind_all({int{level}}).ok());
  EXPECT_TRUE(st->step().value());
  const ChunkSummary summary = ChunkSummary::decode(st->column_blob(0).value()).value();
  return {summary.samples().begin(), summary.samples().end()};
}

TEST_F(WorldSummaries, AreStoredInTheWorldsNumbering) {
  { WorldStore first = open({"m:a", "m:b"}); }  // the world numbers a 2, b 3

  {
    WorldStore store = open({"m:b", "m:x", "m:a"});  // runs b 2, x 3, a 4; the world gives x 4
    // In runtime ids this is 2, 4, 3, 0, 999, 1, 2, 3. Matched by name, runtime 2 (b) is stored as
    // 3, 4 (a) as 2 and 3 (x) as 4.
    std::vector<MaterialId> samples{material("m:b"), material("m:a"), material("m:x"), kAir, 999, 1, 2, 3};
    ChunkSummary s = ChunkSummary::from_samples(4, samples).value();
    ASSERT_TRUE(store.put_summary("overworld", kPos, std::span(&s, 1)).ok());
    // 999 has no world id: drawn as the unknown material (1 on both sides).
    EXPECT_EQ(stored_samples(raw(), 4), (std::vector<MaterialId>{3, 2, 4, 0, 1, 1, 3, 4}));
  }

  // A third order shows that reading maps back by name: the stored 3, 2, 4 must come out as 4, 3,
  // 2. The 999 was lost on writing and returns as the unknown material.
  WorldStore store = open({"m:x", "m:a", "m:b"});  // runs x 2, a 3, b 4
  auto got = store.get_summary("overworld", 4, kPos);
  ASSERT_TRUE(got.ok()) << got.error().to_error();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->level(), 4);
  EXPECT_EQ(std::vector<MaterialId>((*got)->samples().begin(), (*got)->samples().end()), (std::vector<MaterialId>{material("m:b"), material("m:a"), material("m:x"), kAir,
                                                        kUnknownMaterial, kUnknownMaterial, material("m:b"),
                                                        material("m:x")}));

  // A level that was not stored is a success holding no value, not an error.
  auto absent = store.get_summary("overworld", 3, kPos);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST_F(WorldSummaries, RowCountFollowsPutsAndDeletes) {
  WorldStore store = open({});
  const ChunkPos other{9, 9, 9};
  ASSERT_TRUE(store.put_summary("overworld", other, levels({1})).ok());
  ASSERT_TRUE(store.put_summary("overworld", kPos, levels({1, 2})).ok());
  EXPECT_EQ(store.summary_rows(), 3u);
  // Levels 1 and 2 replace their rows and only 3, 4 and 5 are new, so the count goes from 3 to 6,
  // not to 8.
  ASSERT_TRUE(store.put_summary("overworld", kPos, levels({1, 2, 3, 4, 5})).ok());
  EXPECT_EQ(store.summary_rows(), 6u);
  ASSERT_TRUE(store.put_summary("overworld", kPos, {}).ok());
  EXPECT_EQ(store.summary_rows(), 6u);
  EXPECT_EQ(query("SELECT COUNT(*) FROM chunk_summaries"), std::vector<std::string>{"6"});

  ASSERT_TRUE(store.delete_summaries("overworld", kPos).ok());
  EXPECT_EQ(store.summary_rows(), 1u);
  // Nothing is left to delete: that still succeeds and must not lower the count again.
  ASSERT_TRUE(store.delete_summaries("overworld", kPos).ok());
  EXPECT_EQ(store.summary_rows(), 1u);
  EXPECT_EQ(query("SELECT x FROM chunk_summaries"), std::vector<std::string>{"9"});
}

TEST_F(WorldSummaries, AFailedPutChangesNothing) {
  WorldStore store = open({});
  ASSERT_TRUE(store.put_summary("overworld", kPos, levels({1})).ok());
  exec(
      "CREATE TRIGGER refuse_level_5 BEFORE INSERT ON chunk_summaries WHEN NEW.level = 5 "
      "BEGIN SELECT RAISE(ABORT, 'no level 5 here'); END");
  // Level 5 is refused, so levels 2 to 4 must not stay behind either, and the reported count must
  // still match the table.
  auto put = store.put_summary("overworld", kPos, levels({2, 3, 4, 5}));
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error().kind, StoreError::Kind::Sql);
  EXPECT_EQ(query("SELECT level FROM chunk_summaries"), std::vector<std::string>{"1"});
  EXPECT_EQ(store.summary_rows(), 1u);
}

TEST_F(WorldSummaries, UnreadableRowsAreErrors) {
  WorldStore store = open({});
  std::vector<uint8_t> level_3 = level_of_air(3).encode().value();
  // A level 3 blob stored under level 2 decodes but disagrees with its key; the two bytes under
  // level 1 fail to decode.
  ASSERT_TRUE(raw().execute("INSERT INTO chunk_summaries (domain, level, x, y, z, data) "
                            "VALUES ('caves', 2, 1, -2, 3, ?1), ('caves', 1, 1, -2, 3, x'0201')",
                            {sqlite::Blob{level_3}})
                  .ok());
  struct Case {
    uint8_t level;
    std::string text;
  };
  const Case cases[] = {
      {1, "level 1 summary of chunk at (1, -2, 3) in domain `caves`\n  caused by: " +
              ChunkSummary::decode(std::vector<uint8_t>{2, 1}).error().message()},
      {2, "level 2 summary of chunk at (1, -2, 3) in domain `caves`\n  caused by: the row holds a level 3 summary"},
  };
  for (const Case& c : cases) {
    auto got = store.get_summary("caves", c.level, kPos);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, StoreError::Kind::Summary);
    EXPECT_EQ(got.error().to_error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace varnok
