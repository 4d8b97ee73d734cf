/*
 * Exercises the world's in-memory chunks against a real test database: how a chunk becomes
 * resident, turns dirty, gets written in batches and can be read back. FloorGenerator stands in
 * for the mods, so a test knows each block it generates and can count generations or force a
 * failure. Several tests call `make()` a second time, and what the second world loads shows what
 * really reached the database. The last test needs no world and drives the call log alone.
 */
#include "server/world/server_world.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/persist/test_world.h"

namespace varnok::world {
namespace {

// Generates a floor of one material at y = 0 of every chunk, or fails.
class FloorGenerator : public ChunkGenerator {
 public:
  // The floor material is passed in, so a test can choose between a looked-up id and `kStone`,
  // which needs no open world.
  explicit FloorGenerator(MaterialId floor) : floor_(floor) {}
  GeneratedTerrain generate_with_fluid(std::string_view, uint64_t, ChunkPos pos) override {
    ++calls;
    // A forced failure still hands back a usable air chunk; only the third field, `true`, tells it
    // from real empty terrain.
    if (fail) return {Chunk::uniform(pos, 0), std::nullopt, true};
    Chunk c = Chunk::uniform(pos, 0);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) c.set_block({x, 0, z}, BlockState::uniform(floor_));
    return {std::move(c), std::nullopt, false};
  }
  Tint chunk_tint(std::string_view, uint64_t, ChunkPos) override { return {}; }
  void disable_mod(std::string_view) override {}
  std::vector<std::string> disabled_mods() override { return {}; }

  // Counted before the failure check, so a failed generation counts too.
  int calls = 0;
  bool fail = false;

 private:
  MaterialId floor_;
};

// The first material a test world interns gets runtime id 2.
constexpr MaterialId kStone = 2;

class ServerWorldTest : public testing::TestWorld {
 protected:
  // Calling this again within one test opens the same database, with the materials interned in the
  // same order, so stone keeps its id across worlds.
  ServerWorld make() { return ServerWorld(open({"m:stone", "m:dirt"}), 7); }
};

TEST_F(ServerWorldTest, CachesListDomainsAndChunksWithoutMakingEntries) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  // These lookups run on a domain that was never filled. A lookup that made an entry on the way
  // would show up in `loaded_domains()` on the next line.
  EXPECT_TRUE(w.loaded_chunks("overworld").empty());
  EXPECT_TRUE(w.loaded_domains().empty());
  EXPECT_EQ(w.cached_chunk("overworld", {0, 0, 0}), nullptr);
  // An empty log shows that the lookups were answered from memory, without a timed store call.
  EXPECT_TRUE(w.store_calls().take().empty());

  // Inserted out of order on purpose: the list must come back sorted by x, then y, then z. So (-1,
  // 5, 0) leads despite its larger y, and z settles the tie between the two chunks at (0, -3).
  for (ChunkPos p : {ChunkPos{0, -3, 2}, ChunkPos{-1, 5, 0}, ChunkPos{0, -3, 0}})
    ASSERT_TRUE(w.ensure_chunk("caves", p, gen).ok());
  EXPECT_EQ(w.loaded_chunks("caves"), (std::vector<ChunkPos>{{-1, 5, 0}, {0, -3, 0}, {0, -3, 2}}));
  // "overworld" is absent although it was queried above; only "caves" had a chunk put in it.
  EXPECT_EQ(w.loaded_domains(), std::vector<std::string>{"caves"});
}

TEST_F(ServerWorldTest, GeneratedChunksAreDirtyUntilWrittenAndStoredOnesClean) {
  FloorGenerator gen(kStone);
  {
    ServerWorld w = make();
    ASSERT_TRUE(w.ensure_chunk("overworld", {1, 0, 0}, gen).ok());
    // Unloading refuses a dirty chunk, since memory holds the only copy of it. The same call
    // succeeds two lines down, once the batch has written the chunk.
    EXPECT_FALSE(w.unload_chunk("overworld", {1, 0, 0}));
    EXPECT_EQ(w.save_chunk_batch(std::chrono::milliseconds(8)).written, 1u);
    EXPECT_TRUE(w.unload_chunk("overworld", {1, 0, 0}));
    // The domain's entry outlives its last resident chunk.
    EXPECT_EQ(w.loaded_domains(), std::vector<std::string>{"overworld"});
    EXPECT_TRUE(w.flush().ok());
  }
  // A new world starts with nothing resident, so the chunk can only come from the database.
  ServerWorld w = make();
  auto loaded = w.load_chunk("overworld", {1, 0, 0});
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(*loaded);
  // Still the one call from the first world: the chunk was read back, not generated again.
  EXPECT_EQ(gen.calls, 1);
  // A chunk read from the store starts clean, so it unloads without a save in between.
  EXPECT_TRUE(w.unload_chunk("overworld", {1, 0, 0}));
  // A chunk that was never stored is a successful result holding false, not an error, and it
  // leaves nothing resident behind.
  auto missing = w.load_chunk("overworld", {9, 9, 9});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(w.loaded_chunks("overworld").empty());
  auto calls = w.store_calls().take();
  // One call for the hit and one for the miss; a lookup that finds no row is logged as well.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_STREQ(calls[0].name, "load chunk");
}

TEST_F(ServerWorldTest, FailedGenerationStaysResidentButIsNeverSavedAsTerrain) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  gen.fail = true;
  // `ensure_chunk` succeeds even though generation failed, because the air chunk serves as a
  // fallback.
  ASSERT_TRUE(w.ensure_chunk("overworld", {0, 0, 0}, gen).ok());
  // Not being dirty is what keeps the fallback out of the database: the flush has nothing to
  // write, and the second world finds no row, leaving the position free to be generated again.
  EXPECT_EQ(w.dirty_count(), 0u);
  EXPECT_TRUE(w.flush().ok());
  ServerWorld again = make();
  EXPECT_FALSE(*again.load_chunk("overworld", {0, 0, 0}));
}

TEST_F(ServerWorldTest, AdoptionKeepsAChunkThatBecameResident) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  ASSERT_TRUE(w.ensure_chunk("overworld", {0, 0, 0}, gen).ok());
  // Dirt at (1, 1, 1) lies above the stone floor, so the block tells the resident chunk from the
  // air chunk offered for adoption.
  WorldEdit edit{WorldEdit::WholeBlock, material("m:dirt"), {1, 1, 1}, 0};
  ASSERT_TRUE(w.apply_edit("overworld", edit, gen).ok());
  // Models an answer that arrives late, after the position was filled and edited. Adoption reports
  // success but must drop the newcomer; replacing the chunk would lose the player's edit.
  ASSERT_TRUE(w.adopt_generated_chunk("overworld", {0, 0, 0}, {Chunk::uniform({0, 0, 0}, 0), {}, false}).ok());
  EXPECT_EQ(w.cached_chunk("overworld", {0, 0, 0})->block_at({1, 1, 1})->material, material("m:dirt"));
}

TEST_F(ServerWorldTest, EditsFindTheirChunkAndReportWhatTheyRemoved) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  MaterialId stone = material("m:stone");
  MaterialId dirt = material("m:dirt");

  // A cell edit at (-1, 0, 47) lands in chunk (-1, 0, 0), block (-1, 0, 15).
  auto cell = w.apply_edit("overworld", {WorldEdit::Cell, dirt, {-1, 0, 47}, 0}, gen);
  ASSERT_TRUE(cell.ok()) << cell.error().to_error();
  EXPECT_EQ(cell->chunk, (ChunkPos{-1, 0, 0}));
  EXPECT_EQ(cell->removed.size(), 1u);  // one stone cell replaced
  // Addresses the same block as the cell edit, now in block coordinates, and clears it to air. Its
  // 27 cells come back grouped by material.
  auto block = w.apply_edit("overworld", {WorldEdit::WholeBlock, 0, {-1, 0, 15}, 0}, gen);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->chunk, (ChunkPos{-1, 0, 0}));
  ASSERT_EQ(block->removed.size(), 2u);  // 26 stone and 1 dirt cells
  EXPECT_EQ(block->removed[0].material, stone);
  EXPECT_EQ(block->removed[0].units, 26u);
  // Both edits hit one chunk, so it is listed as dirty once.
  EXPECT_EQ(w.find_domain("overworld")->dirty.size(), 1u);

  // The mask 0x7FFFFFF has 27 bits set, one for each cell of the block. A masked edit that fills
  // the whole block must collapse to the uniform form.
  auto masked = w.apply_edit("overworld", {WorldEdit::MaskedBlock, dirt, {3, 3, 3}, 0x7FFFFFF}, gen);
  ASSERT_TRUE(masked.ok());
  EXPECT_EQ(w.cached_chunk("overworld", {0, 0, 0})->block_at({3, 3, 3})->kind, BlockKind::Uniform);

  // Block x 100 is in chunk 6. That chunk must stay absent afterwards: the material is checked
  // before a chunk is generated for the edit.
  auto unknown = w.apply_edit("overworld", {WorldEdit::WholeBlock, 999, {100, 0, 0}, 0}, gen);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "material id 999 is not registered on this server");
  EXPECT_EQ(w.cached_chunk("overworld", {6, 0, 0}), nullptr);

  w.set_sparse_domains({"void"});
  // Block y -33 rounds down to chunk -3, which spans blocks -48 to -33. The generator could fill
  // the chunk, but a sparse domain refuses it, and the error keeps both the position and the
  // cause.
  auto sparse = w.apply_edit("void", {WorldEdit::WholeBlock, dirt, {1, -33, 3}, 0}, gen);
  ASSERT_FALSE(sparse.ok());
  EXPECT_EQ(sparse.error().to_error().to_string(),
            "could not reach the chunk holding ChunkPos { x: 0, y: -3, z: 0 }\n"
            "  caused by: domain `void` holds no voxels; it takes entities and nothing else");
}

TEST_F(ServerWorldTest, BatchesWriteThirtyTwoChunksADomainWithinTheBudget) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.ensure_chunk("a", {i, 0, 0}, gen).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.ensure_chunk("b", {i, 0, 0}, gen).ok());

  // A budget of zero still writes one full batch, so saving makes progress however short the tick
  // is. 32 of the 40 chunks in "a" go, leaving 8 there and 3 in "b".
  BatchResult first = w.save_chunk_batch(std::chrono::nanoseconds(0));
  EXPECT_EQ(first.written, 32u);
  EXPECT_EQ(first.left, 8u + 3u);
  BatchResult second = w.save_chunk_batch(std::chrono::milliseconds(500));
  // The remaining 8 and 3 take two batches, since a batch does not mix domains. With the first
  // call that makes the three store calls counted below.
  EXPECT_EQ(second.written, 11u);
  EXPECT_EQ(second.left, 0u);
  auto calls = w.store_calls().take();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const StoreCall& c) { return std::string_view(c.name) == "save chunk batch"; }),
            3);
}

TEST_F(ServerWorldTest, SavingDropsStaleSummariesAndEvictedPositions) {
  ServerWorld w = make();
  FloorGenerator gen(material("m:stone"));
  ASSERT_TRUE(w.ensure_chunk("overworld", {0, 0, 0}, gen).ok());
  // Plants summaries at two levels covering the chunk. Saving the chunk makes both out of date, so
  // both rows must be gone afterwards.
  exec("INSERT INTO chunk_summaries (domain, level, x, y, z, data) VALUES ('overworld', 1, 0, 0, 0, x'00'),"
       " ('overworld', 2, 0, 0, 0, x'00')");
  // A dirty position whose chunk is gone is warned about and dropped.
  w.domain_chunks("overworld").dirty.insert({5, 5, 5});
  // Has to be in place before the save, or the warning would not be captured.
  log::Capture capture;
  BatchResult r = w.save_chunk_batch(std::chrono::milliseconds(8));
  // Counts the chunk really written, not the evicted position, which still leaves the dirty set;
  // otherwise it would be retried and warned about on every save.
  EXPECT_EQ(r.written, 1u);
  EXPECT_EQ(capture.with_message("a dirty chunk was evicted before it could be saved").size(), 1u);
  EXPECT_EQ(w.dirty_count(), 0u);
  auto conn = raw();
  auto left = conn.prepare("SELECT count(*) FROM chunk_summaries").value();
  ASSERT_TRUE(left.step().value());
  EXPECT_EQ(left.column_int(0).value(), 0);
}

TEST_F(ServerWorldTest, FlushWritesEveryDirtyChunkAndRemovingADomainDiscardsIt) {
  FloorGenerator gen(kStone);
  {
    ServerWorld w = make();
    // 70 chunks need three batches (32, 32 and 6), so a flush that stopped after one would fail
    // the check below.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(w.ensure_chunk("a", {i, 0, 0}, gen).ok());
    ASSERT_TRUE(w.ensure_chunk("gone", {0, 0, 0}, gen).ok());
    // Removed while its chunk is still dirty: the flush must not bring the domain back by writing
    // it.
    ASSERT_TRUE(w.remove_domain("gone").ok());
    EXPECT_EQ(w.loaded_domains(), std::vector<std::string>{"a"});
    EXPECT_TRUE(w.flush().ok());
  }
  ServerWorld w = make();
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(*w.load_chunk("a", {i, 0, 0})) << i;
  EXPECT_FALSE(*w.load_chunk("gone", {0, 0, 0}));
}

TEST_F(ServerWorldTest, AFailedBatchWritesNoneOfItAndKeepsItDirtyUntilTheStoreTakesIt) {
  FloorGenerator gen(kStone);
  ServerWorld w = make();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.ensure_chunk("a", {i, 0, 0}, gen).ok());
  // One row of the first batch is refused: the whole batch rolls back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN NEW.x = 5 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    log::Capture capture;
    // The zero budget limits this to one batch, hence the single warning expected below.
    BatchResult r = w.save_chunk_batch(std::chrono::nanoseconds(0));
    EXPECT_EQ(r.written, 0u);
    // All 100 remain dirty, including the 31 chunks that shared a batch with the refused row and
    // were themselves fine.
    EXPECT_EQ(w.dirty_count(), 100u);
    size_t warned = 0;
    for (const log::Event& e : capture.events()) {
      if (!e.message.starts_with("could not save 32 chunks: ")) continue;
      ++warned;
      // The store's own cause, not only "world database error".
      EXPECT_NE(e.message.find(": refused"), std::string::npos) << e.message;
    }
    EXPECT_EQ(warned, 1u);
    // Reads the table directly, to show that the rows accepted before the refusal were rolled back
    // too.
    auto conn = raw();
    auto rows = conn.prepare("SELECT count(*) FROM chunks").value();
    ASSERT_TRUE(rows.step().value());
    EXPECT_EQ(rows.column_int(0).value(), 0);
  }
  // A flush that cannot write everything says so instead of reporting success.
  auto flushed = w.flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_GE(w.dirty_count(), 32u);  // the refused batch, and whatever shares a batch with it
  EXPECT_NE(flushed.error().message().find("could not be written"), std::string::npos);

  // With the cause gone the same world flushes successfully: the failures lost no chunk and left
  // nothing that blocks a retry.
  exec("DROP TRIGGER refuse");
  EXPECT_TRUE(w.flush().ok());
  EXPECT_EQ(w.dirty_count(), 0u);
  ServerWorld reopened = make();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(*reopened.load_chunk("a", {i, 0, 0})) << i;
}

TEST(StoreCallLog, KeepsFourThousandCallsAndSumsTheRest) {
  StoreCallLog log;
  auto t0 = std::chrono::steady_clock::now();
  // Call number i starts i microseconds after `t0`, so a start time identifies the call it came
  // from.
  for (int i = 0; i < 5000; ++i)
    log.record("load chunk", t0 + std::chrono::microseconds(i), std::chrono::nanoseconds(10));
  auto taken = log.take();
  // Calls 0 to 4095 are kept singly and the other 904 share one entry. That entry starts where
  // call 4096 did and lasts 904 times 10 ns.
  ASSERT_EQ(taken.size(), 4097u);
  EXPECT_STREQ(taken.back().name, "unlisted");
  EXPECT_EQ(taken.back().start, t0 + std::chrono::microseconds(4096));
  EXPECT_EQ(taken.back().duration, std::chrono::nanoseconds(10 * 904));
  EXPECT_TRUE(log.take().empty());
  // After a take the log lists calls singly again; a leftover "unlisted" entry would make the size
  // 2.
  log.record("load fluid", t0, std::chrono::nanoseconds(1));
  EXPECT_EQ(log.take().size(), 1u);
}

}  // namespace
}  // namespace varnok::world
