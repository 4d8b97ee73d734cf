#include "core/chunk_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <set>

#include <zstd.h>

#include "core/compress.h"
#include "core/numeric.h"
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

// Stone, dirt and grass under a wavy surface with ore, chiselled and mixed
// blocks near the top: the common shape of a generated chunk.
Chunk terrain_chunk(uint32_t seed) {
  std::mt19937 rng(seed);
  Chunk c = Chunk::uniform(kPos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    LocalBlockPos p = local_block_at(i);
    const int surface = 9 + (p.x * 3 + p.z * 5) % 4;
    if (p.y > surface) continue;
    MaterialId m = p.y == surface ? 4 : p.y > surface - 3 ? 3 : 2;
    if (m == 2 && rng() % 40 == 0) m = static_cast<MaterialId>(10 + rng() % 6);
    c.set_block(p, BlockState::uniform(m));
  }
  for (int k = 0; k < 24; ++k) {
    LocalBlockPos p{static_cast<int32_t>(rng() % 16), 13, static_cast<int32_t>(rng() % 16)};
    if (k % 2 == 0) {
      c.set_block(p, BlockState::partial(5, 0x1FF + k));
    } else {
      BlockCells cells = BlockCells::filled(kAir);
      for (uint32_t cell = 0; cell < 9; ++cell) cells[cell] = static_cast<MaterialId>(4 + (cell + k) % 3);
      c.set_block(p, BlockState::mixed(cells));
    }
  }
  return c;
}

// Every block its own mixed block: 4096 slots, width 12.
Chunk all_mixed_chunk(uint32_t seed, MaterialId materials) {
  std::mt19937 rng(seed);
  Chunk c = Chunk::uniform(kPos, kAir);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    BlockCells cells;
    for (MaterialId& m : cells.cells) m = static_cast<MaterialId>(rng() % materials);
    cells[0] = 2;
    c.set_block(local_block_at(i), BlockState::mixed(cells));
  }
  return c;
}

uint64_t fnv_of(std::span<const uint8_t> bytes) {
  uint64_t h = kFnvOffset;
  for (uint8_t b : bytes) h = fnv1a64_step(h, b);
  return h;
}

TEST(ChunkBlob, EncodedBytesStayAsTheyWere) {
  // Digests of blobs written before the codec was last reworked: the payload
  // pins the format; the frame pins the compressor's settings too, so it is
  // only compared against the zstd release the digests were taken with.
  struct Case {
    const char* name;
    Chunk chunk;
    MaterialId materials;  // 0: identity translation
    bool dictionary;
    uint64_t payload_fnv;
    size_t payload_size;
    uint64_t blob_fnv;
    size_t blob_size;
  };
  Case cases[] = {
      {"air", Chunk::uniform(kPos, kAir), 0, false, 0x07efe103deeb03ccull, 9,
       0x24b59e1012bd58ceull, 20},
      {"air, shifted", Chunk::uniform(kPos, kAir), 8, false, 0x21943b76f7a9523bull, 9,
       0x94a69f750df4d6d5ull, 20},
      {"uniform", Chunk::uniform(kPos, 2), 300, false, 0x238f03801338063full, 9,
       0xeb2d07e729cd2d91ull, 20},
      {"uniform, high id", Chunk::uniform(kPos, 9000), 0, false, 0xbf9db3055dbc92d6ull, 10,
       0xc825dcf78ac6f297ull, 21},
      {"two slots", random_chunk(2, 1, 4, false), 8, false, 0xc3f5f868fd18024eull, 108,
       0x7de7369a4ceb8645ull, 64},
      {"terrain", terrain_chunk(7), 300, false, 0xb7e624663fe23692ull, 2669,
       0x9ce5ef63319b4dbcull, 756},
      {"terrain, identity", terrain_chunk(8), 0, false, 0xc409676771aa3a62ull, 2662,
       0x64330e575498f4e3ull, 690},
      {"terrain, dictionary", terrain_chunk(9), 16, true, 0x26c865da2c927421ull, 2677,
       0x8df10b821f62514bull, 721},
      {"few slots, freed", random_chunk(3, 40, 3), 8, false, 0x2d86acccaa2a262bull, 935,
       0x715b370f9582d731ull, 394},
      {"tens of slots, freed mixed", random_chunk(4, 300, 12), 16, false, 0x5852d1304b7894c5ull, 4644,
       0x29b472f051ee8a08ull, 2879},
      {"wide", random_chunk(5, 5000, 40), 64, false, 0x1e7f622d57e8f56bull, 42425,
       0x727d554c86c6aee6ull, 34096},
      {"churned", random_chunk(6, 20000, 9), 16, false, 0x3d1084a17e5222a7ull, 22969,
       0x6bd976205af5530cull, 14198},
      {"all mixed", all_mixed_chunk(3, 300), 300, false, 0xcf0bcbe6f30460eaull, 218514,
       0x0d8c26f1b57b86f5ull, 159962},
      {"all mixed, identity, high ids", all_mixed_chunk(4, 20000), 0, false, 0xd320ced907fe5454ull, 259033,
       0x9ba6a207493639b0ull, 246310},
  };
  Bytes content(4096);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 64);
  BlobDictionary dictionary = BlobDictionary::load(5, content).value();
  const bool same_zstd = ZSTD_versionNumber() == 10504;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialTranslation t = c.materials == 0 ? MaterialTranslation::identity() : shifted_translation(c.materials);
    Bytes blob = chunk::encode_blob(c.chunk, t, c.dictionary ? &dictionary : nullptr).value();
    Bytes payload = zstd::decompress(std::span(blob).subspan(2), chunk::kMaxBlobPayloadBytes,
                                     c.dictionary ? &dictionary.prepared() : nullptr)
                        .value();
    EXPECT_EQ(fnv_of(payload), c.payload_fnv);
    EXPECT_EQ(payload.size(), c.payload_size);
    if (same_zstd) {
      EXPECT_EQ(fnv_of(blob), c.blob_fnv);
      EXPECT_EQ(blob.size(), c.blob_size);
    }
    // Whatever the release, the frame is the one-shot level 3 frame of the payload.
    Bytes reference{1, static_cast<uint8_t>(c.dictionary ? 5 : 0)};
    Bytes frame = zstd::compress(payload, c.dictionary ? &dictionary.prepared() : nullptr).value();
    reference.insert(reference.end(), frame.begin(), frame.end());
    EXPECT_EQ(blob, reference);

    auto decoded = chunk::decode_blob(kPos, blob, t, std::span(&dictionary, 1));
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_error();
    expect_same_chunk(*decoded, c.chunk);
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

TEST(ChunkBlob, IndexWordsOfEveryVarintLength) {
  // Width 1 lets any bits stand as index words: slot 1's refs are their
  // population count. Values on both sides of every varint length.
  std::vector<uint64_t> words(64, 0);
  size_t k = 0;
  for (unsigned bits = 7; bits < 64; bits += 7) {
    words[k++] = (uint64_t{1} << bits) - 1;
    words[k++] = uint64_t{1} << bits;
  }
  words[k++] = uint64_t{1} << 63;
  words[k++] = ~uint64_t{0};
  words[k++] = 0x8000000000000001;
  words[k++] = 0x7F;
  uint32_t ones = 0;
  for (uint64_t word : words) ones += static_cast<uint32_t>(std::popcount(word));
  ChunkParts parts;
  parts.palette = {StoredSlot{SlotState::uniform(1), kBlocksPerChunk - ones}, StoredSlot{SlotState::uniform(2), ones}};
  parts.width = 1;
  parts.words = words;
  Chunk c = Chunk::from_parts(kPos, parts).value();

  Payload want;
  want.palette = parts.palette;
  for (StoredSlot& slot : want.palette) slot.state.material = static_cast<MaterialId>(2 * slot.state.material + 5);
  want.width = 1;
  want.words = words;
  MaterialTranslation t = shifted_translation(4);
  Bytes blob = chunk::encode_blob(c, t).value();
  EXPECT_EQ(payload_of(blob), want.bytes());
  auto decoded = chunk::decode_blob(kPos, blob, t, {});
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_error();
  expect_same_chunk(*decoded, c);
}

TEST(ChunkBlob, IndexWordVarintsReadAsTheEncodingReadsThem) {
  // Longer forms than needed are read; a tenth byte above 1 is not. Each
  // case is followed by the rest of a version 0 payload, or (`at_end`) by
  // nothing, so that short reads near the end are covered too.
  struct Case {
    const char* name;
    Bytes word;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"one byte", {0x05}, 5},
      {"zero in two bytes", {0x80, 0x00}, 0},
      {"zero in ten bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0},
      {"eight bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, (uint64_t{1} << 56) - 1},
      {"nine bytes", {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, 1 | (uint64_t{0x7F} << 56)},
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~uint64_t{0}},
      {"tenth byte 2", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, std::nullopt},
      {"tenth byte continues", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool at_end : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (at_end ? ", at the end" : ""));
      // One uniform slot, width 0, then a list of one word.
      Bytes payload{0x01, 0x00, 0x01, 0x80, 0x20, 0x00, 0x01};
      payload.insert(payload.end(), c.word.begin(), c.word.end());
      if (!at_end) payload.insert(payload.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
      auto parts = chunk::decode_payload(0, payload);
      if (!c.value) {
        EXPECT_FALSE(parts.ok());
        continue;
      }
      if (at_end) {
        // The mixed count is missing.
        EXPECT_FALSE(parts.ok());
        payload.push_back(0x00);
        parts = chunk::decode_payload(0, payload);
      }
      ASSERT_TRUE(parts.ok()) << parts.error().to_error();
      EXPECT_EQ(parts->words, std::vector<uint64_t>{*c.value});
    }
  }
}

TEST(ChunkBlob, MixedCellIdsOfEveryLength) {
  // A slot's ids of one, two and three bytes, read either in a run or one by
  // one near the payload's end (`tail` says how many bytes follow the slot).
  auto varint = [](uint32_t v) {
    wire::Writer w;
    w.write_u32(v);
    return w.take();
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;  // the 27 ids, or bytes of a malformed one at `bad`
    std::optional<size_t> bad;
  };
  std::vector<uint32_t> ones(27, 5), twos(27, 300), threes(27, 40000), some(27, 0);
  for (size_t i = 0; i < some.size(); ++i) some[i] = i % 3 == 0 ? 3 : i % 3 == 1 ? 200 : 20000;
  std::vector<uint32_t> short_long(27, 5);
  for (size_t i = 1; i < short_long.size(); i += 2) short_long[i] = 40000;
  std::vector<uint32_t> last_long = twos;
  last_long.back() = 0xFFFF;
  const Case cases[] = {
      {"one byte each", ones, std::nullopt},
      {"two bytes each", twos, std::nullopt},
      {"three bytes each", threes, std::nullopt},
      {"all three lengths", some, std::nullopt},
      {"one and three bytes", short_long, std::nullopt},
      {"the last id takes three bytes", last_long, std::nullopt},
      {"an id past u16 in the middle", twos, 13},
  };
  for (const Case& c : cases) {
    for (size_t tail : {0, 1, 64, 80}) {
      SCOPED_TRACE(std::string(c.name) + ", tail " + std::to_string(tail));
      // One uniform slot, width 0, no words, one mixed slot.
      Bytes payload{0x01, 0x00, 0x01, 0x80, 0x20, 0x00, 0x00, 0x01};
      for (size_t i = 0; i < c.ids.size(); ++i) {
        Bytes id = varint(c.bad == i ? 0x10000 : c.ids[i]);
        payload.insert(payload.end(), id.begin(), id.end());
      }
      payload.insert(payload.end(), tail, 0x00);
      auto parts = chunk::decode_payload(0, payload);
      if (c.bad) {
        EXPECT_FALSE(parts.ok());
        continue;
      }
      ASSERT_TRUE(parts.ok()) << parts.error().to_error();
      ASSERT_EQ(parts->mixed_cells.size(), 1u);
      for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(parts->mixed_cells[0][i], c.ids[i]) << "cell " << i;
    }
  }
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
