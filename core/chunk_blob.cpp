#include "core/chunk_blob.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "core/panic.h"
#include "core/wire/compact.h"

namespace varnok {

// ---- Errors -----------------------------------------------------------------

MigrationError MigrationError::decode(uint8_t version, wire::WireError source) {
  MigrationError e;
  e.kind = Kind::Decode;
  e.version = version;
  e.source = std::move(source);
  return e;
}

MigrationError MigrationError::no_step(uint8_t from) {
  MigrationError e;
  e.kind = Kind::NoStep;
  e.version = from;
  return e;
}

std::string MigrationError::message() const {
  switch (kind) {
    case Kind::Decode: return "a blob does not decode as format version " + std::to_string(version);
    case Kind::NoStep: return "no migration step from format version " + std::to_string(version);
  }
  return "chunk blob migration failed";
}

Error MigrationError::to_error() const {
  if (kind == Kind::Decode) return Error(message(), source.to_error());
  return Error(message());
}

namespace {
ChunkBlobError blob_error(ChunkBlobError::Kind kind) {
  ChunkBlobError e;
  e.kind = kind;
  return e;
}
}  // namespace

ChunkBlobError ChunkBlobError::truncated(size_t len) {
  ChunkBlobError e = blob_error(Kind::Truncated);
  e.len = len;
  return e;
}

ChunkBlobError ChunkBlobError::future_version(uint8_t found) {
  ChunkBlobError e = blob_error(Kind::FutureVersion);
  e.found = found;
  return e;
}

ChunkBlobError ChunkBlobError::missing_dictionary(uint8_t id) {
  ChunkBlobError e = blob_error(Kind::MissingDictionary);
  e.id = id;
  return e;
}

ChunkBlobError ChunkBlobError::decompress(zstd::ZstdError source) {
  ChunkBlobError e = blob_error(Kind::Decompress);
  e.zstd = std::move(source);
  return e;
}

ChunkBlobError ChunkBlobError::compress(zstd::ZstdError source) {
  ChunkBlobError e = blob_error(Kind::Compress);
  e.zstd = std::move(source);
  return e;
}

ChunkBlobError ChunkBlobError::malformed_payload(wire::WireError source) {
  ChunkBlobError e = blob_error(Kind::Payload);
  e.payload = std::move(source);
  return e;
}

ChunkBlobError ChunkBlobError::unmapped_materials(IdMapError source) {
  ChunkBlobError e = blob_error(Kind::Materials);
  e.materials = std::move(source);
  return e;
}

ChunkBlobError ChunkBlobError::invalid_parts(PaletteError source) {
  ChunkBlobError e = blob_error(Kind::Invalid);
  e.invalid = std::move(source);
  return e;
}

ChunkBlobError ChunkBlobError::migration_failed(uint8_t from, MigrationError source) {
  ChunkBlobError e = blob_error(Kind::Migration);
  e.from = from;
  e.migration = std::move(source);
  return e;
}

std::string ChunkBlobError::message() const {
  switch (kind) {
    case Kind::Truncated:
      return "chunk blob is " + std::to_string(len) + " bytes, shorter than the " +
             std::to_string(chunk::kBlobHeaderBytes) + "-byte header";
    case Kind::FutureVersion:
      return "chunk blob claims format version " + std::to_string(found) + ", but this build understands at most " +
             std::to_string(chunk::kBlobVersion) + " — the world was written by a newer engine";
    case Kind::MissingDictionary:
      return "chunk blob references dictionary " + std::to_string(id) + ", which is not stored in this world";
    case Kind::Decompress: return "could not decompress chunk blob";
    case Kind::Compress: return "could not compress chunk blob";
    case Kind::Payload: return "chunk blob payload is malformed";
    case Kind::Materials: return "could not translate material ids";
    case Kind::Invalid: return "chunk blob decoded but failed validation";
    case Kind::Migration: return "could not migrate chunk blob from format version " + std::to_string(from);
  }
  return "chunk blob error";
}

Error ChunkBlobError::to_error() const {
  std::string text = message();
  if (zstd) return Error(std::move(text), zstd->to_error());
  if (payload) return Error(std::move(text), payload->to_error());
  if (materials) return Error(std::move(text), materials->to_error());
  if (invalid) return Error(std::move(text), invalid->to_error());
  if (migration) return Error(std::move(text), migration->to_error());
  return Error(std::move(text));
}

// ---- Dictionaries -----------------------------------------------------------

Result<BlobDictionary, zstd::ZstdError> BlobDictionary::load(uint8_t id, std::vector<uint8_t> bytes) {
  if (id == 0) panic("dictionary id 0 means \"no dictionary\" in a chunk blob; a dictionary needs an id from 1 to 255");
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  auto prepared = zstd::Dictionary::load(*shared);
  if (!prepared.ok()) return std::move(prepared).error();
  return BlobDictionary(id, std::move(shared), std::move(prepared).value());
}

// ---- Payload ----------------------------------------------------------------

namespace {

using wire::Reader;
using wire::WireError;
using wire::Writer;

// Variant indices of a slot state; BlockKind's numbering is the encoding.
constexpr uint32_t kSlotVariants = 3;

// Runtime to world ids for encoding: a vector read per id.
class ToWorld {
 public:
  explicit ToWorld(const MaterialTranslation& t) : t_(t) {}
  Result<uint16_t, IdMapError> operator()(MaterialId id) const {
    if (t_.is_identity) return uint16_t{id};
    if (id < t_.to_world.size() && t_.to_world[id]) return *t_.to_world[id];
    return IdMapError::unmapped_runtime_id(id);
  }

 private:
  const MaterialTranslation& t_;
};

// World to runtime ids for decoding. A chunk names few materials many times
// over, so answers are kept in a small direct-mapped cache in front of the
// ordered map (a worst-case chunk has over 100,000 cell ids).
class ToRuntime {
 public:
  explicit ToRuntime(const MaterialTranslation& t) : t_(t) { keys_.fill(kEmpty); }
  Result<MaterialId, IdMapError> operator()(uint16_t world) {
    size_t line = world & (kLines - 1);
    if (keys_[line] == world) return values_[line];
    auto it = t_.to_runtime.find(world);
    if (it == t_.to_runtime.end()) return IdMapError::unmapped_world_id(world);
    keys_[line] = world;
    values_[line] = it->second;
    return it->second;
  }

 private:
  static constexpr size_t kLines = 1024;
  static constexpr uint32_t kEmpty = 0x10000;  // no u16 id
  const MaterialTranslation& t_;
  std::array<uint32_t, kLines> keys_;
  std::array<MaterialId, kLines> values_{};
};

Result<std::vector<uint8_t>, IdMapError> write_payload(const Chunk& chunk, const MaterialTranslation& translation) {
  const ToWorld to_world(translation);
  const bool identity = translation.is_identity;
  std::span<const PaletteSlot> palette = chunk.palette();
  std::span<const uint64_t> words = chunk.indices().words();
  const std::vector<BlockCells>& mixed = chunk.mixed().cells();
  const std::vector<uint16_t>& free_list = chunk.mixed().free();

  Writer w;
  // Worst cases per item: a slot 3 + 3 + 5 + 5, a word 10, a mixed slot 27 * 3.
  w.reserve(16 + palette.size() * 16 + words.size() * 10 + mixed.size() * 81 + free_list.size() * 3);

  w.write_list_len(palette.size());
  for (const PaletteSlot& slot : palette) {
    const SlotState& s = slot.state;
    w.write_variant(static_cast<uint32_t>(s.kind));
    switch (s.kind) {
      case BlockKind::Uniform:
        w.write_u16(identity ? s.material : VARNOK_TRY(to_world(s.material)));
        break;
      case BlockKind::Partial:
        w.write_u16(identity ? s.material : VARNOK_TRY(to_world(s.material)));
        w.write_u32(s.mask);
        break;
      case BlockKind::Mixed:
        w.write_u16(s.mixed);
        break;
    }
    w.write_u32(slot.refs);
  }

  w.write_u8(chunk.indices().width());
  w.write_list_len(words.size());
  for (uint64_t word : words) w.write_u64(word);

  w.write_list_len(mixed.size());
  for (const BlockCells& cells : mixed) {
    if (identity) {
      for (MaterialId m : cells.cells) w.write_u16(m);
    } else {
      for (MaterialId m : cells.cells) w.write_u16(VARNOK_TRY(to_world(m)));
    }
  }

  w.write_list_len(free_list.size());
  for (uint16_t f : free_list) w.write_u16(f);
  return w.take();
}

Result<SlotState, WireError> read_slot_state(Reader& r) {
  switch (VARNOK_TRY(r.read_variant(kSlotVariants))) {
    case 0: return SlotState::uniform(VARNOK_TRY(r.read_u16()));
    case 1: {
      MaterialId m = VARNOK_TRY(r.read_u16());
      return SlotState::partial(m, VARNOK_TRY(r.read_u32()));
    }
    default: return SlotState::mixed_slot(VARNOK_TRY(r.read_u16()));
  }
}

// Fields 1 to 4 (palette, width, words, mixed cells), common to every version.
Result<void, WireError> read_block_fields(Reader& r, ChunkParts& parts) {
  uint64_t slots = VARNOK_TRY(r.read_list_len());
  parts.palette.reserve(r.reserve_hint(slots, sizeof(StoredSlot)));
  for (uint64_t i = 0; i < slots; ++i) {
    SlotState state = VARNOK_TRY(read_slot_state(r));
    parts.palette.push_back(StoredSlot{state, VARNOK_TRY(r.read_u32())});
  }

  parts.width = VARNOK_TRY(r.read_u8());

  uint64_t words = VARNOK_TRY(r.read_list_len());
  parts.words.reserve(r.reserve_hint(words, sizeof(uint64_t)));
  for (uint64_t i = 0; i < words; ++i) parts.words.push_back(VARNOK_TRY(r.read_u64()));

  uint64_t mixed = VARNOK_TRY(r.read_list_len());
  // A mixed slot takes at least 27 bytes, so the bytes left bound the room.
  parts.mixed_cells.reserve(static_cast<size_t>(std::min<uint64_t>(
      {mixed, r.remaining() / kCellsPerBlock, wire::kReserveCapBytes / sizeof(BlockCells)})));
  for (uint64_t i = 0; i < mixed; ++i) {
    BlockCells cells;
    for (MaterialId& m : cells.cells) m = VARNOK_TRY(r.read_u16());
    parts.mixed_cells.push_back(cells);
  }
  return {};
}

Result<ChunkParts, WireError> read_current_payload(std::span<const uint8_t> payload) {
  Reader r(payload);
  ChunkParts parts;
  VARNOK_TRY(read_block_fields(r, parts));
  uint64_t free_count = VARNOK_TRY(r.read_list_len());
  parts.mixed_free.reserve(r.reserve_hint(free_count, sizeof(uint16_t)));
  for (uint64_t i = 0; i < free_count; ++i) parts.mixed_free.push_back(VARNOK_TRY(r.read_u16()));
  // Later fields of newer writers of this version, if any, are not ours.
  return parts;
}

// Every material of the parts into runtime ids: slot materials in slot order
// (free slots too), then each mixed slot's cells in order (free slots too).
Result<void, IdMapError> to_runtime_ids(ChunkParts& parts, const MaterialTranslation& translation) {
  if (translation.is_identity) return {};
  ToRuntime to_runtime(translation);
  for (StoredSlot& slot : parts.palette) {
    if (slot.state.kind != BlockKind::Mixed) slot.state.material = VARNOK_TRY(to_runtime(slot.state.material));
  }
  for (BlockCells& cells : parts.mixed_cells) {
    for (MaterialId& m : cells.cells) m = VARNOK_TRY(to_runtime(m));
  }
  return {};
}

}  // namespace

namespace chunk {

Result<ChunkParts, MigrationError> decode_payload(uint8_t version, std::span<const uint8_t> payload) {
  if (version != 0) return MigrationError::no_step(version);
  Reader r(payload);
  ChunkParts parts;
  auto fields = read_block_fields(r, parts);
  if (!fields.ok()) return MigrationError::decode(0, std::move(fields).error());
  return parts;
}

Result<std::vector<uint8_t>, ChunkBlobError> encode_blob(const Chunk& chunk, const MaterialTranslation& translation,
                                                         const BlobDictionary* dictionary) {
  auto payload = write_payload(chunk, translation);
  if (!payload.ok()) return ChunkBlobError::unmapped_materials(std::move(payload).error());
  auto frame = zstd::compress(*payload, dictionary ? &dictionary->prepared() : nullptr);
  if (!frame.ok()) return ChunkBlobError::compress(std::move(frame).error());

  std::vector<uint8_t> blob(kBlobHeaderBytes + frame->size());
  blob[0] = kBlobVersion;
  blob[1] = dictionary ? dictionary->id() : 0;
  std::memcpy(blob.data() + kBlobHeaderBytes, frame->data(), frame->size());
  return blob;
}

Result<Chunk, ChunkBlobError> decode_blob(ChunkPos pos, std::span<const uint8_t> blob,
                                          const MaterialTranslation& translation,
                                          std::span<const BlobDictionary> dictionaries) {
  if (blob.size() < kBlobHeaderBytes) return ChunkBlobError::truncated(blob.size());
  const uint8_t version = blob[0];
  if (version > kBlobVersion) return ChunkBlobError::future_version(version);

  const zstd::Dictionary* dictionary = nullptr;
  if (blob[1] != 0) {
    for (const BlobDictionary& d : dictionaries) {
      if (d.id() == blob[1]) {
        dictionary = &d.prepared();
        break;
      }
    }
    if (dictionary == nullptr) return ChunkBlobError::missing_dictionary(blob[1]);
  }

  auto payload = zstd::decompress(blob.subspan(kBlobHeaderBytes), kMaxBlobPayloadBytes, dictionary);
  if (!payload.ok()) return ChunkBlobError::decompress(std::move(payload).error());

  ChunkParts parts;
  if (version == kBlobVersion) {
    auto decoded = read_current_payload(*payload);
    if (!decoded.ok()) return ChunkBlobError::malformed_payload(std::move(decoded).error());
    parts = std::move(decoded).value();
  } else {
    auto migrated = decode_payload(version, *payload);
    if (!migrated.ok()) return ChunkBlobError::migration_failed(version, std::move(migrated).error());
    parts = std::move(migrated).value();
  }

  if (auto mapped = to_runtime_ids(parts, translation); !mapped.ok()) {
    return ChunkBlobError::unmapped_materials(std::move(mapped).error());
  }

  auto built = Chunk::from_parts(pos, std::move(parts));
  if (!built.ok()) return ChunkBlobError::invalid_parts(std::move(built).error());
  return std::move(built).value();
}

}  // namespace chunk
}  // namespace varnok
