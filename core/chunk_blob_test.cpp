#include "core/chunk_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/compress.h"
#include "core/wire/compact.h"

namespace varnok {
namespace {

constexpr ChunkPos kPos{-3, 7, 12};

using Bytes = std::vector<uint8_t>;

// Runtime id r is world id 2r + 5 (air included), so a decode that skipped a
// translation, or ran one twice, shows in every material.
MaterialTranslation shifted_translation(MaterialId count) {
  MaterialTranslation t;
  for (MaterialId r = 0; r < count; ++r) {
    auto world = static_cast<uint16_t>(2 * r + 5);
    t.to_world.push_back(world);
    t.to_runtime[world] = r;
  }
  return t;
}

// The air chunk's translation: runtime 0 is world 0 (and nothing else is known).
MaterialTranslation air_translation() {
  MaterialTranslation t;
  t.to_world.push_back(uint16_t{0});
  t.to_runtime[0] = 0;
  return t;
}

// A blob made by hand: header bytes, then one frame of `payload`.
Bytes blob_of(uint8_t version, uint8_t dictionary, std::span<const uint8_t> payload) {
  Bytes blob{version, dictionary};
  Bytes frame = zstd::compress(payload).value();
  blob.insert(blob.end(), frame.begin(), frame.end());
  return blob;
}

Bytes payload_of(std::span<const uint8_t> blob) {
  return zstd::decompress(blob.subspan(2), chunk::kMaxBlobPayloadBytes).value();
}

// A chunk edited at random: uniform, partial and mixed blocks over `materials`
// runtime materials, then (with `free_some`) some blocks put back to air so
// that palette slots and mixed slots are freed (with their stale states kept).
Chunk random_chunk(uint32_t seed, int edits, MaterialId materials, bool free_some = true) {
  std::mt19937 rng(seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Chunk c = Chunk::uniform(kPos, kAir);
  std::vector<LocalBlockPos> touched;
  for (int i = 0; i < edits; ++i) {
    LocalBlockPos p = local_block_at(pick(kBlocksPerChunk));
    touched.push_back(p);
    auto m = static_cast<MaterialId>(1 + pick(materials - 1));
    switch (pick(3)) {
      case 0: c.set_block(p, BlockState::uniform(m)); break;
      case 1: c.set_block(p, BlockState::partial(m, 1 + pick(kOccupancyFull - 1))); break;
      default: {
        BlockCells cells;
        for (MaterialId& cell : cells.cells) cell = static_cast<MaterialId>(pick(materials));
        c.set_block(p, BlockState::mixed(cells));
      }
    }
  }
  if (!free_some) return c;
  for (size_t i = 0; i < touched.size(); i += 3) c.set_block(touched[i], BlockState::uniform(kAir));
  return c;
}

void expect_same_chunk(const Chunk& got, const Chunk& want) {
  EXPECT_EQ(got.pos(), want.pos());
  EXPECT_EQ(got.parts(), want.parts());  // palette, refs, width, words, mixed cells, mixed free list
  std::set<uint16_t> got_free(got.free_slots().begin(), got.free_slots().end());
  std::set<uint16_t> want_free(want.free_slots().begin(), want.free_slots().end());
  EXPECT_EQ(got_free, want_free);
  for (uint32_t b = 0; b < kBlocksPerChunk; ++b) {
    ASSERT_EQ(got.block_state(b), want.block_state(b)) << "block " << b;
    ASSERT_EQ(got.open_faces_at(b), want.open_faces_at(b)) << "block " << b;
  }
}

TEST(ChunkBlob, AirChunkIsTwoHeaderBytesAndANineBytePayload) {
  Bytes blob = chunk::encode_blob(Chunk::uniform(kPos, kAir), air_translation()).value();
  ASSERT_GE(blob.size(), 2u);
  EXPECT_EQ(blob[0], 0x01);
  EXPECT_EQ(blob[1], 0x00);
  EXPECT_EQ(payload_of(blob), (Bytes{0x01, 0x00, 0x00, 0x80, 0x20, 0x00, 0x00, 0x00, 0x00}));
}

TEST(ChunkBlob, RandomChunksRoundTripExactly) {
  struct Case {
    uint32_t seed;
    int edits;
    MaterialId materials;
  };
  const Case cases[] = {
      {1, 0, 4},       // one slot, width 0
      {2, 1, 4},       // width 1
      {3, 40, 3},      // few materials: repeated states, reuse of freed slots
      {4, 300, 12},    // many mixed slots, some freed
      {5, 5000, 40},   // nearly every block distinct: wide indices
      {6, 20000, 9},   // long churn over a small material set
  };
  MaterialTranslation translation = shifted_translation(64);
  uint8_t widest = 0;
  size_t free_slots = 0;
  size_t freed_mixed = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.seed);
    Chunk original = random_chunk(k.seed, k.edits, k.materials);
    widest = std::max(widest, original.indices().width());
    free_slots += original.free_slots().size();
    freed_mixed += original.mixed().free().size();
    for (const MaterialTranslation& t : {translation, MaterialTranslation::identity()}) {
      Bytes blob = chunk::encode_blob(original, t).value();
      auto decoded = chunk::decode_blob(kPos, blob, t, {});
      ASSERT_TRUE(decoded.ok()) << decoded.error().to_error();
      expect_same_chunk(*decoded, original);
    }
  }
  // The cases reach what they are meant to.
  EXPECT_GE(widest, 10);
  EXPECT_GT(free_slots, 0u);
  EXPECT_GT(freed_mixed, 0u);
}

TEST(ChunkBlob, VersionZeroDecodesLikeItsVersionOneForm) {
  // Mixed slots in use and none freed, so the version 1 payload ends in an
  // empty free list: dropping that last byte gives the version 0 payload.
  Chunk c = Chunk::uniform(kPos, 1);
  for (uint32_t b = 0; b < 40; ++b) {
    BlockCells cells = BlockCells::filled(2);
    cells[b % 27] = static_cast<MaterialId>(3 + b / 27);
    c.set_block(local_block_at(b * 97), BlockState::mixed(cells));
  }
  ASSERT_EQ(c.mixed().cells().size(), 40u);
  ASSERT_TRUE(c.mixed().free().empty());
  MaterialTranslation t = shifted_translation(8);
  Bytes v1 = chunk::encode_blob(c, t).value();
  Bytes payload = payload_of(v1);
  ASSERT_EQ(payload.back(), 0x00);
  payload.pop_back();

  auto from_v0 = chunk::decode_blob(kPos, blob_of(0, 0, payload), t, {});
  ASSERT_TRUE(from_v0.ok()) << from_v0.error().to_error();
  expect_same_chunk(*from_v0, chunk::decode_blob(kPos, v1, t, {}).value());
  expect_same_chunk(*from_v0, c);
}

TEST(ChunkBlob, DictionaryIdIsWrittenAndNeededToRead) {
  Bytes content(4096);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  BlobDictionary three = BlobDictionary::load(3, content).value();
  BlobDictionary four = BlobDictionary::load(4, content).value();
  Chunk c = random_chunk(21, 100, 5);
  MaterialTranslation t = shifted_translation(8);

  Bytes blob = chunk::encode_blob(c, t, &three).value();
  EXPECT_EQ(blob[0], 1);
  EXPECT_EQ(blob[1], 3);
  std::vector<BlobDictionary> both{four, three};
  auto decoded = chunk::decode_blob(kPos, blob, t, both);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_error();
  expect_same_chunk(*decoded, c);

  std::vector<BlobDictionary> other{four};
  auto missing = chunk::decode_blob(kPos, blob, t, other);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ChunkBlobError::Kind::MissingDictionary);
  EXPECT_EQ(missing.error().id, 3);
}

TEST(ChunkBlob, EncodeTranslatesFreeSlotsToo) {
  // Material 6 is gone from every block, but its freed slot is still written,
  // so a translation without it cannot encode the chunk.
  Chunk c = Chunk::uniform(kPos, 1);
  c.set_block({1, 0, 0}, BlockState::uniform(2));
  c.set_block({2, 0, 0}, BlockState::uniform(3));
  c.set_block({3, 3, 3}, BlockState::uniform(6));
  c.set_block({3, 3, 3}, BlockState::uniform(1));
  ASSERT_EQ(c.parts().palette.back(), (StoredSlot{SlotState::uniform(6), 0}));
  auto blob = chunk::encode_blob(c, shifted_translation(4));
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(blob.error().kind, ChunkBlobError::Kind::Materials);
  EXPECT_EQ(blob.error().to_error().to_string(),
            "could not translate material ids\n  caused by: runtime material id 6 was never reconciled against this "
            "world");
}

// A version 1 payload written field by field.
struct Payload {
  std::vector<StoredSlot> palette{StoredSlot{SlotState::uniform(0), 4096}};
  uint8_t width = 0;
  std::vector<uint64_t> words;
  std::vector<BlockCells> mixed;
  std::vector<uint16_t> free_list;
  Bytes extra;

  Bytes bytes() const {
    wire::Writer w;
    w.write_list_len(palette.size());
    for (const StoredSlot& s : palette) {
      w.write_variant(static_cast<uint32_t>(s.state.kind));
      if (s.state.kind == BlockKind::Mixed) {
        w.write_u16(s.state.mixed);
      } else {
        w.write_u16(s.state.material);
        if (s.state.kind == BlockKind::Partial) w.write_u32(s.state.mask);
      }
      w.write_u32(s.refs);
    }
    w.write_u8(width);
    w.write_list_len(words.size());
    for (uint64_t word : words) w.write_u64(word);
    w.write_list_len(mixed.size());
    for (const BlockCells& cells : mixed) {
      for (MaterialId m : cells.cells) w.write_u16(m);
    }
    w.write_list_len(free_list.size());
    for (uint16_t f : free_list) w.write_u16(f);
    w.write_raw(extra);
    return w.take();
  }
};

TEST(ChunkBlob, PayloadHoldsEveryFieldInWorldIds) {
  // Free palette slots and freed mixed slots with stale cells are written too.
  Chunk c = random_chunk(31, 400, 6);
  ChunkParts parts = c.parts();
  ASSERT_TRUE(std::any_of(parts.palette.begin(), parts.palette.end(), [](const StoredSlot& s) { return s.refs == 0; }));
  ASSERT_FALSE(parts.mixed_free.empty());

  auto world = [](MaterialId r) { return static_cast<MaterialId>(2 * r + 5); };
  Payload want;
  want.palette = parts.palette;
  for (StoredSlot& s : want.palette) {
    if (s.state.kind != BlockKind::Mixed) s.state.material = world(s.state.material);
  }
  want.width = parts.width;
  want.words = parts.words;
  want.mixed = parts.mixed_cells;
  for (BlockCells& cells : want.mixed) {
    for (MaterialId& m : cells.cells) m = world(m);
  }
  want.free_list = parts.mixed_free;
  EXPECT_EQ(payload_of(chunk::encode_blob(c, shifted_translation(8)).value()), want.bytes());
}

TEST(ChunkBlob, DecodeFailures) {
  MaterialTranslation t = shifted_translation(8);  // holds world ids 5, 7, ..., 19

  Payload uniform_5;
  uniform_5.palette = {StoredSlot{SlotState::uniform(5), 4096}};
  Bytes good = uniform_5.bytes();
  Bytes truncated_payload(good.begin(), good.end() - 1);

  Payload unmapped_free;  // world 9 in a free slot: unknown to `t` once shifted below
  unmapped_free.palette = {StoredSlot{SlotState::uniform(5), 4096}, StoredSlot{SlotState::uniform(9), 0}};
  unmapped_free.width = 1;
  unmapped_free.words.assign(64, 0);
  MaterialTranslation without_9 = t;
  without_9.to_runtime.erase(9);

  Payload dangling;  // the free list names the mixed slot a live block uses
  BlockCells two = BlockCells::filled(5);
  two[0] = 7;
  dangling.palette = {StoredSlot{SlotState::uniform(5), 4095}, StoredSlot{SlotState::mixed_slot(0), 1}};
  dangling.width = 1;
  dangling.words.assign(64, 0);
  dangling.words[0] = 1;
  dangling.mixed = {two};
  dangling.free_list = {0};

  struct Case {
    const char* name;
    Bytes blob;
    ChunkBlobError::Kind kind;
    std::string text;  // with its cause chain
  };
  const Case cases[] = {
      {"empty", {}, ChunkBlobError::Kind::Truncated, "chunk blob is 0 bytes, shorter than the 2-byte header"},
      {"one byte", {1}, ChunkBlobError::Kind::Truncated, "chunk blob is 1 bytes, shorter than the 2-byte header"},
      {"version 2, before the dictionary is looked at", {2, 7, 0xFF},
       ChunkBlobError::Kind::FutureVersion,
       "chunk blob claims format version 2, but this build understands at most 1 — the world was written by a "
       "newer engine"},
      {"unknown dictionary", blob_of(1, 7, good), ChunkBlobError::Kind::MissingDictionary,
       "chunk blob references dictionary 7, which is not stored in this world"},
      {"over the 4 MiB cap", blob_of(1, 0, Bytes(chunk::kMaxBlobPayloadBytes + 1)), ChunkBlobError::Kind::Decompress,
       "could not decompress chunk blob\n  caused by: " +
           zstd::decompress(zstd::compress(Bytes(chunk::kMaxBlobPayloadBytes + 1)).value(),
                            chunk::kMaxBlobPayloadBytes)
               .error()
               .message()},
      {"not a frame", {1, 0, 1, 2, 3, 4, 5, 6, 7, 8}, ChunkBlobError::Kind::Decompress,
       "could not decompress chunk blob\n  caused by: " +
           zstd::decompress(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 100).error().message()},
      // Exactly at the cap the frame is read; all zeros is an empty palette.
      {"at the 4 MiB cap", blob_of(1, 0, Bytes(chunk::kMaxBlobPayloadBytes)), ChunkBlobError::Kind::Invalid,
       "chunk blob decoded but failed validation\n  caused by: " + PaletteError::empty_palette().message()},
      {"payload cut short", blob_of(1, 0, truncated_payload), ChunkBlobError::Kind::Payload,
       "chunk blob payload is malformed\n  caused by: " + wire::WireError::malformed().message()},
      {"version 0 payload cut short", blob_of(0, 0, Bytes(good.begin(), good.begin() + 3)),
       ChunkBlobError::Kind::Migration,
       "could not migrate chunk blob from format version 0\n  caused by: a blob does not decode as format version "
       "0\n  caused by: " +
           wire::WireError::malformed().message()},
      {"free list names a live mixed slot", blob_of(1, 0, dangling.bytes()), ChunkBlobError::Kind::Invalid,
       "chunk blob decoded but failed validation\n  caused by: " +
           PaletteError::dangling_mixed_slot(1, 0).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = chunk::decode_blob(kPos, c.blob, t, {});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, c.kind);
    EXPECT_EQ(decoded.error().to_error().to_string(), c.text);
  }

  // A world id the translation lacks fails even in a free slot; with the
  // identity translation the same blob reads with runtime id 9.
  Bytes blob = blob_of(1, 0, unmapped_free.bytes());
  auto unmapped = chunk::decode_blob(kPos, blob, without_9, {});
  ASSERT_FALSE(unmapped.ok());
  EXPECT_EQ(unmapped.error().kind, ChunkBlobError::Kind::Materials);
  ASSERT_TRUE(unmapped.error().materials.has_value());
  EXPECT_EQ(unmapped.error().materials->kind, IdMapError::Kind::UnmappedWorldId);
  EXPECT_EQ(unmapped.error().materials->id, 9);
  auto identity = chunk::decode_blob(kPos, blob, MaterialTranslation::identity(), {});
  ASSERT_TRUE(identity.ok()) << identity.error().to_error();
  EXPECT_EQ(identity->palette()[1].state, SlotState::uniform(9));
}

TEST(ChunkBlob, BytesAfterTheLastFieldAreIgnored) {
  Payload p;
  p.palette = {StoredSlot{SlotState::uniform(7), 4096}};
  p.extra = {0xFF, 0xFF, 0xFF, 0x01};
  auto decoded = chunk::decode_blob(kPos, blob_of(1, 0, p.bytes()), shifted_translation(8), {});
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_error();
  EXPECT_EQ(decoded->block_state(0u), BlockStateRef::uniform(1));
}

TEST(ChunkBlob, PayloadMigrationSteps) {
  auto v0 = chunk::decode_payload(0, Payload{}.bytes());
  ASSERT_TRUE(v0.ok());
  EXPECT_EQ(v0->palette.size(), 1u);
  EXPECT_TRUE(v0->mixed_free.empty());

  for (uint8_t version : {1, 2, 255}) {
    auto none = chunk::decode_payload(version, Payload{}.bytes());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), MigrationError::no_step(version));
    EXPECT_EQ(none.error().to_error().to_string(),
              "no migration step from format version " + std::to_string(version));
  }
}

}  // namespace
}  // namespace varnok
