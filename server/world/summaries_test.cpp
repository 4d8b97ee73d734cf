/*
 * Checks where a summary comes from and how long it is kept, over a real world store. The tests
 * watch three things: the names of the store calls made, the summary rows counted in the database,
 * and the summaries held in memory. Summaries reach the database only through `save_chunk_batch`,
 * so most tests alternate loads with saves. A freshly generated chunk needs one save to become
 * clean and, after a load, a second one to write its summaries.
 */
#include "server/world/summaries.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/persist/test_world.h"
#include "server/worldgen/testing/terrain.h"

namespace varnok::world {
namespace {

using worldgen::testing::TestTerrain;

// Taking the calls also empties the record, so each use reports only what happened since the last
// take.
std::vector<std::string> call_names(ServerWorld& w) {
  std::vector<std::string> out;
  for (const StoreCall& c : w.store_calls().take()) out.emplace_back(c.name);
  return out;
}

// Worlds made here number two materials and use seed 7. `rows` counts through its own connection,
// so it sees what a save has written and not what still waits in memory.
class SummariesTest : public testing::TestWorld {
 protected:
  ServerWorld make() { return ServerWorld(open({"m:stone", "m:dirt"}, {}), 7); }
  int64_t rows(ChunkPos p) {
    auto conn = raw();
    return WorldStore::count_chunk_summaries(conn, "overworld", p).value();
  }
};

TEST_F(SummariesTest, BadLevelsFailBeforeAnyStoreCall) {
  ServerWorld w = make();
  // The nearest values outside the range on either side: 0 is below level 1 and 6 is above level
  // 5.
  for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    auto r = load_summary(w, "overworld", level, {0, 0, 0});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "there is no LOD level " + std::to_string(level) + "; levels run 1..=5");
  }
  EXPECT_TRUE(w.store_calls().take().empty());
}

TEST_F(SummariesTest, ChunkNowhereIsNoneThenGeneratedStoredAndNotKept) {
  ServerWorld w = make();
  TestTerrain gen(material("m:stone"));
  auto none = load_summary(w, "overworld", 2, {0, 0, 0});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // The order shows each source missing in turn: no stored summary, then the fluid, which is
  // loaded before the voxels, then no stored chunk.
  EXPECT_EQ(call_names(w), (std::vector<std::string>{"load summary", "load fluid", "load chunk"}));

  auto made = summary_or_generate(w, "overworld", 2, {0, 0, 0}, gen);
  ASSERT_TRUE(made.ok()) << made.error().to_error();
  EXPECT_EQ(ChunkSummary::decode(*made)->level(), 2);
  EXPECT_EQ(w.cached_chunk("overworld", {0, 0, 0}), nullptr);
  // Drops the calls made while generating, so that the check below covers only the load answered
  // from memory.
  w.store_calls().take();

  // The rows wait for the next save; meanwhile they are served from memory.
  EXPECT_EQ(rows({0, 0, 0}), 0);
  auto waiting = load_summary(w, "overworld", 2, {0, 0, 0});
  ASSERT_TRUE(waiting.ok() && waiting->has_value());
  EXPECT_EQ(**waiting, *made);
  EXPECT_TRUE(call_names(w).empty());

  BatchResult saved = w.save_chunk_batch(std::chrono::milliseconds(8));
  EXPECT_EQ(saved.pending_left, 0u);
  // Only level 2 was asked for, yet all five levels are written, because the whole pyramid is
  // queued.
  EXPECT_EQ(rows({0, 0, 0}), 5);
  EXPECT_EQ(w.store().summary_rows(), 5u);
  EXPECT_EQ(call_names(w), std::vector<std::string>{"save summaries"});

  // The written rows' encodings stay in memory: no store call.
  auto again = load_summary(w, "overworld", 2, {0, 0, 0});
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ(**again, *made);
  EXPECT_TRUE(call_names(w).empty());

  // Without them, one store call, and the bytes read back are the same.
  w.pending().written_summaries().forget("overworld", {0, 0, 0});
  auto stored = load_summary(w, "overworld", 2, {0, 0, 0});
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ(**stored, *made);
  EXPECT_EQ(call_names(w), std::vector<std::string>{"load summary"});
  // The read is kept for the next asker.
  ASSERT_TRUE(load_summary(w, "overworld", 2, {0, 0, 0}).ok());
  EXPECT_TRUE(call_names(w).empty());
}

// Each case starts with written rows whose encodings are kept, then makes one change that must
// drop them. Only the edit alters the voxels, so only there may the new bytes differ. The other
// two call the pending writes directly and leave the chunk as it was, so the same bytes must come
// back.
TEST_F(SummariesTest, WrittenSummariesKeptInMemoryGoWithTheirRows) {
  struct Case {
    const char* name;
    std::function<void(ServerWorld&, TestTerrain&)> change;
    bool summary_changes;
  };
  const Case cases[] = {
      {"chunk edited and written",
       [](ServerWorld& w, TestTerrain& gen) {
         ASSERT_TRUE(w.apply_edit("overworld", {WorldEdit::WholeBlock, 0, {0, 0, 0}, 0}, gen).ok());
         EXPECT_EQ(w.save_chunk_batch(std::chrono::milliseconds(8)).written, 1u);
       },
       true},
      {"fluid written", [](ServerWorld& w, TestTerrain&) { w.pending().fluid_written("overworld", {0, 0, 0}); },
       false},
      {"domain removed", [](ServerWorld& w, TestTerrain&) { w.pending().forget_domain("overworld"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerWorld w = make();
    TestTerrain gen(material("m:stone"));
    // A stored, clean chunk whose summaries were written.
    ASSERT_TRUE(w.ensure_chunk("overworld", {0, 0, 0}, gen).ok());
    // The first save makes the chunk clean, since summaries of a dirty chunk would not be queued.
    // The load then queues them and the second save writes them.
    w.save_chunk_batch(std::chrono::milliseconds(8));
    auto before = load_summary(w, "overworld", 1, {0, 0, 0});
    ASSERT_TRUE(before.ok() && before->has_value());
    w.save_chunk_batch(std::chrono::milliseconds(8));
    ASSERT_EQ(rows({0, 0, 0}), 5);
    ASSERT_NE(w.pending().written_summaries().find("overworld", {0, 0, 0}, 1), nullptr);

    c.change(w, gen);
    EXPECT_EQ(w.pending().written_summaries().find("overworld", {0, 0, 0}, 1), nullptr);
    w.store_calls().take();
    auto after = load_summary(w, "overworld", 1, {0, 0, 0});
    ASSERT_TRUE(after.ok() && after->has_value());
    EXPECT_EQ(**after != **before, c.summary_changes);
  }
}

// Unlike the test above, there is no save between the load and the change, so the summaries are
// still waiting when the change must drop them.
TEST_F(SummariesTest, PendingSummariesGoWhenTheChunkOrItsFluidIsWritten) {
  struct Case {
    const char* name;
    std::function<void(ServerWorld&, TestTerrain&)> change;
  };
  const Case cases[] = {
      {"chunk edited and written",
       [](ServerWorld& w, TestTerrain& gen) {
         ASSERT_TRUE(w.apply_edit("overworld", {WorldEdit::WholeBlock, 0, {0, 0, 0}, 0}, gen).ok());
         EXPECT_EQ(w.save_chunk_batch(std::chrono::milliseconds(8)).written, 1u);
       }},
      {"fluid written", [](ServerWorld& w, TestTerrain&) { w.pending().fluid_written("overworld", {0, 0, 0}); }},
      {"domain removed", [](ServerWorld& w, TestTerrain&) { w.pending().forget_domain("overworld"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerWorld w = make();
    TestTerrain gen(material("m:stone"));
    // A stored, clean chunk.
    ASSERT_TRUE(w.ensure_chunk("overworld", {0, 0, 0}, gen).ok());
    w.save_chunk_batch(std::chrono::milliseconds(8));
    ASSERT_TRUE(load_summary(w, "overworld", 1, {0, 0, 0}).ok());
    ASSERT_NE(w.pending().summaries("overworld", {0, 0, 0}), nullptr);
    c.change(w, gen);
    // Anything the change had left queued would be written by this save, and the row count would
    // then not be 0.
    w.save_chunk_batch(std::chrono::milliseconds(8));
    EXPECT_EQ(rows({0, 0, 0}), 0);
    EXPECT_TRUE(w.pending().empty());
  }
}

TEST_F(SummariesTest, DirtyChunksAreSummarisedFromMemoryAndNeverStored) {
  ServerWorld w = make();
  TestTerrain gen(material("m:stone"));
  ASSERT_TRUE(w.ensure_chunk("overworld", {0, -1, 0}, gen).ok());  // generated: dirty
  w.store_calls().take();
  auto r = load_summary(w, "overworld", 1, {0, -1, 0});
  ASSERT_TRUE(r.ok() && r->has_value());
  // The chunk is resident and dirty, so neither its summary nor its voxels are read from the
  // store. Only the fluid is.
  EXPECT_EQ(call_names(w), std::vector<std::string>{"load fluid"});
  EXPECT_EQ(rows({0, -1, 0}), 0);
  auto decoded = ChunkSummary::decode(**r);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->samples().front(), material("m:stone"));

  // Once written the chunk is clean: its summaries are built and stored, and
  // the next write of the chunk deletes them again.
  EXPECT_EQ(w.save_chunk_batch(std::chrono::milliseconds(8)).written, 1u);
  ASSERT_TRUE(load_summary(w, "overworld", 1, {0, -1, 0}).ok());
  w.save_chunk_batch(std::chrono::milliseconds(8));
  EXPECT_EQ(rows({0, -1, 0}), 5);
  // Block y -16 lies in chunk y -1, so this edit dirties the chunk whose five rows were just
  // counted.
  ASSERT_TRUE(w.apply_edit("overworld", {WorldEdit::WholeBlock, 0, {0, -16, 0}, 0}, gen).ok());
  EXPECT_EQ(w.save_chunk_batch(std::chrono::milliseconds(8)).written, 1u);
  EXPECT_EQ(rows({0, -1, 0}), 0);
}

TEST_F(SummariesTest, FailedGenerationIsServedButNotStored) {
  ServerWorld w = make();
  TestTerrain gen(material("m:stone"));
  // Makes the generator fail for the mod that owns the ground material, so the terrain comes back
  // marked as failed.
  gen.failing_mod = "m";
  auto r = summary_or_generate(w, "overworld", 3, {0, 0, 0}, gen);
  ASSERT_TRUE(r.ok());
  // Checked before the save, which would otherwise empty the queue and hide a summary that had
  // been wrongly put there.
  EXPECT_TRUE(w.pending().empty());
  w.save_chunk_batch(std::chrono::milliseconds(8));
  EXPECT_EQ(rows({0, 0, 0}), 0);
}

TEST_F(SummariesTest, MaterialsTheWorldCannotNumberAreSentAsUnknown) {
  MaterialTranslation t;
  // Indexed by runtime material: 2 becomes 9, 3 has no world number, 4 maps to 0xFFFF, and 40 lies
  // past the end of the table. The last three must all be sent as unknown.
  t.to_world = {uint16_t{0}, uint16_t{1}, uint16_t{9}, std::nullopt, uint16_t{0xFFFF}};
  Fluids fluids;
  for (MaterialId m : {MaterialId{2}, MaterialId{3}, MaterialId{4}, MaterialId{40}}) {
    SummaryPyramid p = summarise_chunk(Chunk::uniform({0, 0, 0}, m), nullptr, fluids, t);
    ASSERT_EQ(p.size(), 5u);
    auto level5 = ChunkSummary::decode(pick_summary(p, 5).value());
    ASSERT_TRUE(level5.ok());
    EXPECT_EQ(level5->samples().front(), m == 2 ? 9 : kUnknownMaterial) << m;
    EXPECT_EQ(p.front().summary.samples().front(), m);  // runtime numbering for the store
  }
}

TEST_F(SummariesTest, SparseDomainsHoldNoSummaries) {
  ServerWorld w = make();
  w.set_sparse_domains({"void"});
  // The result is an error and not an empty answer, so `summary_or_generate` would return it
  // without generating a chunk.
  auto r = load_summary(w, "void", 1, {0, 0, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "domain `void` holds no voxels; it takes entities and nothing else");
}

}  // namespace
}  // namespace varnok::world
