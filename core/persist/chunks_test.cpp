/*
 * Checks how chunk blobs survive storage: written under one set of materials and read under
 * another, looked up where no row exists, damaged, or holding a material without a world number.
 * Rows are inserted with plain SQL, so the tests decide exactly which bytes load_chunk meets.
 * Material ids differ between runs, which is why contents are compared by name.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/chunk_blob.h"
#include "core/persist/store.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

using WorldChunks = testing::TestWorld;

constexpr ChunkPos kPos{1, -2, 3};

// Goes around save_chunk_rows so that a test can store bytes the encoder would not produce. A
// failed ASSERT here returns from this helper only; the calling test records the failure and runs
// on.
void insert_chunk(sqlite::Connection conn, std::string_view domain, ChunkPos pos, std::span<const uint8_t> blob) {
  auto r = conn.execute("INSERT INTO chunks (domain, x, y, z, version, data) VALUES (?1, ?2, ?3, ?4, 1, ?5)",
                        {domain, pos.x, pos.y, pos.z, sqlite::Blob{blob}});
  ASSERT_TRUE(r.ok()) << r.error().message;
}

TEST_F(WorldChunks, KeepTheirMaterialsWhenTheModSetChanges) {
  Chunk written = Chunk::uniform(kPos, kAir);
  // Maps the first run's ids to names. It has to be filled before the reopen, because the same
  // names may get other ids afterwards.
  std::map<MaterialId, std::string> names;
  {
    WorldStore store = open({"m:stone", "m:sand", "m:glass"});
    for (const char* n : {"m:stone", "m:sand", "m:glass"}) names[material(n)] = n;
    names[kAir] = "engine:air";
    for (uint32_t b = 0; b < kBlocksPerChunk; b += 3) {
      written.set_block(local_block_at(b), BlockState::uniform(material("m:stone")));
    }
    written.set_block({0, 1, 0}, BlockState::partial(material("m:sand"), 0x1FF));
    // One block with three contents: 25 of its 27 cells stay glass, one is sand and one is air.
    BlockCells cells = BlockCells::filled(material("m:glass"));
    cells[4] = material("m:sand");
    cells[5] = kAir;
    written.set_block({5, 5, 5}, BlockState::mixed(cells));
    auto blob = store.encode_chunk("overworld", kPos, written);
    ASSERT_TRUE(blob.ok()) << blob.error().to_error();
    insert_chunk(raw(), "overworld", kPos, *blob);
  }

  // Another run: sand is gone from the mods, glass and stone load in another
  // order, and a new material takes an id the world once gave to another.
  WorldStore store = open({"m:glass", "m:new", "m:stone"});
  auto loaded = store.load_chunk("overworld", kPos);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_error();
  ASSERT_TRUE(loaded->has_value());
  const Chunk& chunk = **loaded;
  EXPECT_EQ(chunk.pos(), kPos);
  ASSERT_TRUE(registry_.id_of("m:sand").has_value());  // kept as a material the world still names
  for (uint32_t b = 0; b < kBlocksPerChunk; ++b) {
    // Both sides are expanded to single cells, so uniform, partial and mixed blocks compare alike.
    // The expected ids are looked up in the first run's names, the loaded ones in the current
    // registry.
    BlockCells want = written.block_state(b).expand();
    BlockCells got = chunk.block_state(b).expand();
    for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
      ASSERT_EQ(registry_.name_of(got[i]).value(), names.at(want[i])) << "block " << b << " cell " << i;
    }
  }
}

TEST_F(WorldChunks, LoadingAChunkWithoutARowGivesNothing) {
  WorldStore store = open({});
  // The only row is in "ship" at kPos. The lookups below each differ from it in one part of the
  // key, the domain or z, so a query that ignored either would find it.
  insert_chunk(raw(), "ship", kPos, chunk::encode_blob(Chunk::uniform(kPos, kAir), store.translation()).value());
  auto other_domain = store.load_chunk("overworld", kPos);
  ASSERT_TRUE(other_domain.ok());
  EXPECT_FALSE(other_domain->has_value());
  auto other_pos = store.load_chunk("ship", ChunkPos{1, -2, 4});
  ASSERT_TRUE(other_pos.ok());
  EXPECT_FALSE(other_pos->has_value());
}

TEST_F(WorldChunks, UnreadableRowsAreErrors) {
  WorldStore store = open({});
  std::vector<uint8_t> blob = chunk::encode_blob(Chunk::uniform(kPos, kAir), store.translation()).value();
  // Byte 1 names the dictionary, as the expected message shows. This store has no dictionary 7, so
  // the failure comes from the decoder and carries a blob error.
  blob[1] = 7;
  insert_chunk(raw(), "ship", kPos, blob);
  // Text in the data column is refused when the column is read, before any decoding, hence the Sql
  // kind below and not Chunk.
  exec("INSERT INTO chunks (domain, x, y, z, version, data) VALUES ('ship', 0, 0, 0, 1, 'not a blob')");

  auto dictionary = store.load_chunk("ship", kPos);
  ASSERT_FALSE(dictionary.ok());
  EXPECT_EQ(dictionary.error().kind, StoreError::Kind::Chunk);
  ASSERT_TRUE(dictionary.error().blob.has_value());
  EXPECT_EQ(dictionary.error().blob->kind, ChunkBlobError::Kind::MissingDictionary);
  EXPECT_EQ(dictionary.error().to_error().to_string(),
            "chunk at (1, -2, 3) in domain `ship`\n  caused by: chunk blob references dictionary 7, which is not "
            "stored in this world");

  auto text = store.load_chunk("ship", ChunkPos{0, 0, 0});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind, StoreError::Kind::Sql);
}

TEST_F(WorldChunks, EncodingAMaterialTheWorldCannotNumberFails) {
  WorldStore store = open({"m:stone"});
  Chunk c = Chunk::uniform(kPos, 77);  // never registered in this run
  auto blob = store.encode_chunk("caves", kPos, c);
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().kind, StoreError::Kind::Chunk);
  EXPECT_EQ(blob.error().to_error().to_string(),
            "chunk at (1, -2, 3) in domain `caves`\n  caused by: could not translate material ids\n  caused by: "
            "runtime material id 77 was never reconciled against this world");
}

}  // namespace
}  // namespace varnok
