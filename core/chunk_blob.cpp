#include "core/chunk_blob.h"

#include <algorithm>
#include <array>
#include <bit>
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

using wire::WireError;
using wire::Writer;

// Variant indices of a slot state; BlockKind's numbering is the encoding.
constexpr uint32_t kSlotVariants = 3;

// Packed index words are as good as random bits, so nearly all take nine or
// ten bytes as varints: a byte-at-a-time loop would branch (and mispredict)
// on every one. These write and read the same LEB128 forms eight bytes at a
// time, spreading or gathering the 7-bit groups with shifts and masks.
constexpr uint64_t kHighBits = 0x8080808080808080;

uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
  }
  return v;
}

void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The low 56 bits as eight 7-bit groups, one per byte, high bits clear.
uint64_t spread7(uint64_t v) {
  uint64_t x = v & 0x00FFFFFFFFFFFFFF;
  x = (x & 0x000000000FFFFFFF) | ((x & 0x00FFFFFFF0000000) << 4);
  x = (x & 0x00003FFF00003FFF) | ((x & 0x0FFFC0000FFFC000) << 2);
  return (x & 0x007F007F007F007F) | ((x & 0x3F803F803F803F80) << 1);
}

// The reverse: eight bytes' low 7 bits as 56 bits.
uint64_t gather7(uint64_t x) {
  x &= ~kHighBits;
  x = (x & 0x007F007F007F007F) | ((x & 0x7F007F007F007F00) >> 1);
  x = (x & 0x00003FFF00003FFF) | ((x & 0x3FFF00003FFF0000) >> 2);
  return (x & 0x000000000FFFFFFF) | ((x & 0x0FFFFFFF00000000) >> 4);
}

// The shortest varint of `v` at `p`, which has room for ten bytes (all of
// which may be written); gives its length.
size_t put_varint64(uint8_t* p, uint64_t v) {
  const size_t len = v < 0x80 ? 1 : (static_cast<size_t>(std::bit_width(v)) + 6) / 7;
  const size_t continued = std::min<size_t>(len - 1, 8);
  const uint64_t marks = continued == 8 ? kHighBits : kHighBits & ((uint64_t{1} << (8 * continued)) - 1);
  store_le64(p, spread7(v) | marks);
  p[8] = static_cast<uint8_t>(((v >> 56) & 0x7F) | (len > 9 ? 0x80 : 0));
  p[9] = static_cast<uint8_t>(v >> 63);
  return len;
}

// Runtime to world ids for encoding: a vector read per id. Gives kNoWorldId
// for an id the translation cannot name; the caller makes the error.
class ToWorld {
 public:
  static constexpr uint32_t kNoWorldId = 0x10000;
  explicit ToWorld(const MaterialTranslation& t) : t_(t) {}
  uint32_t operator()(MaterialId id) const {
    if (t_.is_identity) return id;
    if (id < t_.to_world.size() && t_.to_world[id]) return *t_.to_world[id];
    return kNoWorldId;
  }

 private:
  const MaterialTranslation& t_;
};

// World to runtime ids for decoding. A chunk names few materials many times
// over, so answers are kept in a small direct-mapped cache in front of the
// ordered map (a worst-case chunk has over 100,000 cell ids). The cache is
// cleared only once it is first needed: most chunks name a handful of ids,
// fewer than it would take to clear it.
class ToRuntime {
 public:
  // What an id the translation does not hold gives.
  static constexpr uint32_t kUnmapped = 0x10000;

  explicit ToRuntime(const MaterialTranslation& t) : t_(t) {}
  uint32_t operator()(uint16_t world) {
    if (uncached_ < kUncached) {
      ++uncached_;
      return lookup(world);
    }
    if (!cleared_) {
      keys_.fill(kEmpty);
      cleared_ = true;
    }
    const size_t line = world & (kLines - 1);
    if (keys_[line] == world) return values_[line];
    const uint32_t found = lookup(world);
    if (found != kUnmapped) {
      keys_[line] = world;
      values_[line] = static_cast<MaterialId>(found);
    }
    return found;
  }

 private:
  static constexpr size_t kLines = 1024;
  static constexpr uint32_t kUncached = 64;
  static constexpr uint32_t kEmpty = 0x10000;  // no u16 id
  uint32_t lookup(uint16_t world) const {
    auto it = t_.to_runtime.find(world);
    return it == t_.to_runtime.end() ? kUnmapped : it->second;
  }
  const MaterialTranslation& t_;
  uint32_t uncached_ = 0;
  bool cleared_ = false;
  std::array<uint32_t, kLines> keys_;
  std::array<MaterialId, kLines> values_;
};

// A u16's varint as one value: its one to three bytes from the lowest, and
// its length in the top byte. No code is 0.
constexpr uint32_t kNoCode = 0;
constexpr uint32_t varint_code(uint32_t id) {
  const uint32_t more = id >= 0x80, third = id >= 0x4000;
  return (id & 0x7F) | (more << 7) | (((id >> 7) & 0x7F) << 8) | (third << 15) | ((id >> 14) << 16) |
         ((1 + more + third) << 24);
}

// Every mixed slot's 27 world ids, `code_of` giving each runtime id's
// varint_code (kNoCode when it has no world id). Ids of many materials are
// one or two bytes at random, so each is stored whole, four bytes at once,
// and the length added without a branch on it; slots go out in runs.
template <typename CodeOf>
Result<void, IdMapError> write_mixed_cells(Writer& w, std::span<const BlockCells> mixed, CodeOf code_of) {
  constexpr size_t kSlotsPerRun = 16;
  std::array<uint8_t, kSlotsPerRun * kCellsPerBlock * 3 + 4> run;
  size_t len = 0;
  for (size_t k = 0; k < mixed.size(); ++k) {
    for (MaterialId m : mixed[k].cells) {
      const uint32_t code = code_of(m);
      if (code == kNoCode) return IdMapError::unmapped_runtime_id(m);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(run.data() + len, &code, sizeof code);
      } else {
        for (int i = 0; i < 4; ++i) run[len + i] = static_cast<uint8_t>(code >> (8 * i));
      }
      len += code >> 24;
    }
    if ((k + 1) % kSlotsPerRun == 0 || k + 1 == mixed.size()) {
      w.write_raw(std::span(run).first(len));
      len = 0;
    }
  }
  return {};
}

// Writes the payload into `w`, which starts empty.
Result<void, IdMapError> write_payload(Writer& w, const Chunk& chunk, const MaterialTranslation& translation) {
  const ToWorld to_world(translation);
  const bool identity = translation.is_identity;
  std::span<const PaletteSlot> palette = chunk.palette();
  std::span<const uint64_t> words = chunk.indices().words();
  std::span<const BlockCells> mixed = chunk.mixed().cells();
  std::span<const uint16_t> free_list = chunk.mixed().free();

  // Worst cases per item: a slot 3 + 3 + 5 + 5, a word 10, a mixed slot 27 * 3.
  w.reserve(16 + palette.size() * 16 + words.size() * 10 + mixed.size() * 81 + free_list.size() * 3);

  const auto world_id = [&](MaterialId m) -> Result<uint16_t, IdMapError> {
    const uint32_t id = to_world(m);
    if (id == ToWorld::kNoWorldId) return IdMapError::unmapped_runtime_id(m);
    return static_cast<uint16_t>(id);
  };

  w.write_list_len(palette.size());
  for (const PaletteSlot& slot : palette) {
    const SlotState& s = slot.state;
    w.write_variant(static_cast<uint32_t>(s.kind));
    switch (s.kind) {
      case BlockKind::Uniform:
        w.write_u16(VARNOK_TRY(world_id(s.material)));
        break;
      case BlockKind::Partial:
        w.write_u16(VARNOK_TRY(world_id(s.material)));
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
  std::array<uint8_t, 64 * 10> run;
  for (size_t i = 0; i < words.size(); i += 64) {
    const size_t end = std::min(words.size(), i + 64);
    size_t len = 0;
    for (size_t k = i; k < end; ++k) len += put_varint64(run.data() + len, words[k]);
    w.write_raw(std::span(run).first(len));
  }

  w.write_list_len(mixed.size());
  if (identity) {
    VARNOK_TRY(write_mixed_cells(w, mixed, [](MaterialId m) { return varint_code(m); }));
  } else if (mixed.size() * kCellsPerBlock >= translation.to_world.size()) {
    // Enough ids to pay for coding every material the translation knows once.
    thread_local std::vector<uint32_t> codes;
    codes.resize(translation.to_world.size());
    for (size_t r = 0; r < codes.size(); ++r) {
      const std::optional<uint16_t>& world = translation.to_world[r];
      codes[r] = world ? varint_code(*world) : kNoCode;
    }
    const uint32_t* table = codes.data();
    const size_t known = codes.size();
    VARNOK_TRY(write_mixed_cells(w, mixed, [table, known](MaterialId m) { return m < known ? table[m] : kNoCode; }));
  } else {
    VARNOK_TRY(write_mixed_cells(w, mixed, [&to_world](MaterialId m) {
      const uint32_t id = to_world(m);
      return id == ToWorld::kNoWorldId ? kNoCode : varint_code(id);
    }));
  }

  w.write_list_len(free_list.size());
  for (uint16_t f : free_list) w.write_u16(f);
  return {};
}

// The payload's reader: the compact encoding's reader, but with the common
// short forms inline, as a chunk of mixed blocks holds tens of thousands of
// ids and nearly all take one or two bytes. Any failure is the encoding's
// Malformed.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> payload)
      : p_(payload.data()), end_(payload.data() + payload.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool u8(uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }
  bool u16(uint16_t& out) {
    // Ids below 16384 take one or two bytes, and which is as good as random
    // in a chunk of many materials: both are read without a branch on it.
    if (end_ - p_ >= 2) {
      const uint32_t b0 = p_[0], b1 = p_[1];
      if ((b0 & b1 & 0x80) == 0) {
        const uint32_t two = b0 >> 7;
        out = static_cast<uint16_t>((b0 & 0x7F) | ((b1 << 7) & (0u - two)));
        p_ += 1 + two;
        return true;
      }
    }
    return varint(out, [](wire::Reader& r) { return r.read_u16(); });
  }
  bool u32(uint32_t& out) {
    return varint(out, [](wire::Reader& r) { return r.read_u32(); });
  }
  // One mixed slot's 27 ids. Read one by one, each id's start waits on the
  // length of the one before. Where 64 bytes remain, the ends of the ids in
  // them (the bytes without their high bit) are found at once instead, and
  // the ids are read from their ends; a slot whose ids do not all take one or
  // two bytes is read one by one after all.
  bool cells(BlockCells& out) {
    // Past the window's end there are no ends (countr_zero gives 64), which
    // makes an id too long; 66 bytes keep even those reads inside.
    if (end_ - p_ >= 66) {
      uint64_t ends = 0;
      for (int k = 0; k < 8; ++k) {
        const uint64_t high = ((load_le64(p_ + 8 * k) & kHighBits) * 0x0002040810204081) >> 56;
        ends |= (~high & 0xFF) << (8 * k);
      }
      size_t start = 0;
      size_t longest = 0;
      for (MaterialId& m : out.cells) {
        const auto end = static_cast<size_t>(std::countr_zero(ends));
        ends &= ends - 1;
        // A one-byte id is its own first and last byte, and below 0x80.
        const size_t more = end - start;
        m = static_cast<MaterialId>((p_[start] & 0x7Fu) | ((uint32_t{p_[end]} << 7) * static_cast<uint32_t>(more & 1)));
        longest |= more;
        start = end + 1;
      }
      if (longest <= 1) {
        p_ += start;
        return true;
      }
    }
    for (MaterialId& m : out.cells) {
      if (!u16(m)) return false;
    }
    return true;
  }
  bool u64(uint64_t& out) {
    if (p_ != end_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    if (end_ - p_ < 10) return varint(out, [](wire::Reader& r) { return r.read_u64(); });
    // Up to ten bytes, the tenth holding only the top bit, as the encoding's
    // reader takes them.
    const uint64_t low = load_le64(p_);
    const uint64_t stops = ~low & kHighBits;
    if (stops != 0) {
      const size_t len = static_cast<size_t>(std::countr_zero(stops) >> 3) + 1;
      out = gather7(len == 8 ? low : low & ((uint64_t{1} << (8 * len)) - 1));
      p_ += len;
      return true;
    }
    if (p_[8] < 0x80) {
      out = gather7(low) | uint64_t{p_[8]} << 56;
      p_ += 9;
      return true;
    }
    if (p_[9] > 1) return false;
    out = gather7(low) | uint64_t{p_[8] & 0x7Fu} << 56 | uint64_t{p_[9]} << 63;
    p_ += 10;
    return true;
  }
  bool variant(uint32_t count, uint32_t& out) {
    return varint(out, [count](wire::Reader& r) { return r.read_variant(count); }) && out < count;
  }
  size_t reserve_hint(uint64_t count, size_t item_size) const {
    return wire::Reader({p_, end_}).reserve_hint(count, item_size);
  }

 private:
  // One byte inline; anything longer by the encoding's own reader.
  template <typename T, typename Read>
  bool varint(T& out, Read read) {
    if (p_ != end_ && *p_ < 0x80) {
      out = static_cast<T>(*p_++);
      return true;
    }
    wire::Reader r({p_, end_});
    auto value = read(r);
    if (!value.ok()) return false;
    out = *value;
    p_ = end_ - r.remaining();
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
};

bool read_slot_state(PayloadReader& r, SlotState& out) {
  uint32_t variant = 0;
  uint16_t v = 0;
  if (!r.variant(kSlotVariants, variant) || !r.u16(v)) return false;
  switch (variant) {
    case 0: out = SlotState::uniform(v); return true;
    case 1: {
      uint32_t mask = 0;
      if (!r.u32(mask)) return false;
      out = SlotState::partial(v, mask);
      return true;
    }
    default: out = SlotState::mixed_slot(v); return true;
  }
}

// Fields 1 to 4 (palette, width, words, mixed cells), common to every version.
bool read_block_fields(PayloadReader& r, ChunkParts& parts) {
  uint64_t slots = 0;
  if (!r.u64(slots)) return false;
  parts.palette.reserve(r.reserve_hint(slots, sizeof(StoredSlot)));
  for (uint64_t i = 0; i < slots; ++i) {
    StoredSlot slot;
    if (!read_slot_state(r, slot.state) || !r.u32(slot.refs)) return false;
    parts.palette.push_back(slot);
  }

  if (!r.u8(parts.width)) return false;

  uint64_t words = 0;
  if (!r.u64(words)) return false;
  parts.words.reserve(r.reserve_hint(words, sizeof(uint64_t)));
  for (uint64_t i = 0; i < words; ++i) {
    uint64_t word = 0;
    if (!r.u64(word)) return false;
    parts.words.push_back(word);
  }

  uint64_t mixed = 0;
  if (!r.u64(mixed)) return false;
  // A mixed slot takes at least 27 bytes, so the bytes left bound the room.
  parts.mixed_cells.reserve(static_cast<size_t>(std::min<uint64_t>(
      {mixed, r.remaining() / kCellsPerBlock, wire::kReserveCapBytes / sizeof(BlockCells)})));
  for (uint64_t i = 0; i < mixed; ++i) {
    if (!r.cells(parts.mixed_cells.emplace_back())) return false;
  }
  return true;
}

Result<ChunkParts, WireError> read_current_payload(std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  ChunkParts parts;
  if (!read_block_fields(r, parts)) return WireError::malformed();
  uint64_t free_count = 0;
  if (!r.u64(free_count)) return WireError::malformed();
  parts.mixed_free.reserve(r.reserve_hint(free_count, sizeof(uint16_t)));
  for (uint64_t i = 0; i < free_count; ++i) {
    uint16_t slot = 0;
    if (!r.u16(slot)) return WireError::malformed();
    parts.mixed_free.push_back(slot);
  }
  // Later fields of newer writers of this version, if any, are not ours.
  return parts;
}

// Every material of the parts into runtime ids, `to_runtime` giving
// ToRuntime::kUnmapped for a world id it cannot name: slot materials in slot
// order (free slots too), then each mixed slot's cells in order (free slots
// too). The first that fails is the error.
template <typename ToRuntimeId>
Result<void, IdMapError> translate_parts(ChunkParts& parts, ToRuntimeId to_runtime) {
  const auto translate = [&](MaterialId& m) {
    const uint32_t id = to_runtime(m);
    if (id == ToRuntime::kUnmapped) return false;
    m = static_cast<MaterialId>(id);
    return true;
  };
  for (StoredSlot& slot : parts.palette) {
    if (slot.state.kind == BlockKind::Mixed) continue;
    const MaterialId world = slot.state.material;
    if (!translate(slot.state.material)) return IdMapError::unmapped_world_id(world);
  }
  // A slot's cells without a branch per id: no runtime id has kUnmapped's
  // bit, so one test per slot tells whether to look for the failing one.
  static_assert(ToRuntime::kUnmapped > 0xFFFF && (ToRuntime::kUnmapped & 0xFFFF) == 0);
  for (BlockCells& cells : parts.mixed_cells) {
    BlockCells out;
    uint32_t seen = 0;
    for (size_t i = 0; i < kCellsPerBlock; ++i) {
      const uint32_t id = to_runtime(cells[i]);
      seen |= id;
      out[i] = static_cast<MaterialId>(id);
    }
    if ((seen & ToRuntime::kUnmapped) != 0) {
      for (MaterialId world : cells.cells) {
        if (to_runtime(world) == ToRuntime::kUnmapped) return IdMapError::unmapped_world_id(world);
      }
    }
    cells = out;
  }
  return {};
}

Result<void, IdMapError> to_runtime_ids(ChunkParts& parts, const MaterialTranslation& translation) {
  if (translation.is_identity || (parts.palette.empty() && parts.mixed_cells.empty())) return {};
  const size_t ids = parts.palette.size() + parts.mixed_cells.size() * kCellsPerBlock;
  const size_t span = translation.to_runtime.empty() ? 0 : size_t{translation.to_runtime.rbegin()->first} + 1;
  if (ids < span + translation.to_runtime.size()) {
    ToRuntime to_runtime(translation);
    return translate_parts(parts, [&to_runtime](uint16_t world) { return to_runtime(world); });
  }
  // Enough ids to pay for a table of every world id the translation knows.
  thread_local std::vector<uint32_t> table;
  table.assign(span, ToRuntime::kUnmapped);
  for (const auto& [world, runtime] : translation.to_runtime) table[world] = runtime;
  const uint32_t* runtime_of = table.data();
  return translate_parts(parts, [runtime_of, span](uint16_t world) {
    return world < span ? runtime_of[world] : ToRuntime::kUnmapped;
  });
}

}  // namespace

namespace chunk {

Result<ChunkParts, MigrationError> decode_payload(uint8_t version, std::span<const uint8_t> payload) {
  if (version != 0) return MigrationError::no_step(version);
  PayloadReader r(payload);
  ChunkParts parts;
  if (!read_block_fields(r, parts)) return MigrationError::decode(0, WireError::malformed());
  return parts;
}

Result<std::vector<uint8_t>, ChunkBlobError> encode_blob(const Chunk& chunk, const MaterialTranslation& translation,
                                                         const BlobDictionary* dictionary) {
  // The payload and the frame only live until the blob is made: each thread
  // keeps one buffer for each rather than allocating them per chunk.
  thread_local std::vector<uint8_t> scratch;
  thread_local std::vector<uint8_t> framed;
  scratch.clear();
  Writer w(std::move(scratch));
  auto written = write_payload(w, chunk, translation);
  scratch = w.take();
  if (!written.ok()) return ChunkBlobError::unmapped_materials(std::move(written).error());

  auto frame = zstd::compress_into(scratch, framed, kBlobHeaderBytes, dictionary ? &dictionary->prepared() : nullptr);
  if (!frame.ok()) return ChunkBlobError::compress(std::move(frame).error());
  framed[0] = kBlobVersion;
  framed[1] = dictionary ? dictionary->id() : 0;
  return std::vector<uint8_t>(framed.begin(), framed.begin() + static_cast<ptrdiff_t>(kBlobHeaderBytes + *frame));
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

  // The payload only lives until its parts are read: one buffer per thread.
  thread_local std::vector<uint8_t> scratch;
  auto decompressed = zstd::decompress_into(blob.subspan(kBlobHeaderBytes), kMaxBlobPayloadBytes, scratch, dictionary);
  if (!decompressed.ok()) return ChunkBlobError::decompress(std::move(decompressed).error());
  const std::span<const uint8_t> payload(scratch.data(), *decompressed);

  ChunkParts parts;
  if (version == kBlobVersion) {
    auto decoded = read_current_payload(payload);
    if (!decoded.ok()) return ChunkBlobError::malformed_payload(std::move(decoded).error());
    parts = std::move(decoded).value();
  } else {
    auto migrated = decode_payload(version, payload);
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
