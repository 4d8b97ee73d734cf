/*
 * Edits, checks and renumbers a chunk's palette storage. A write ends in set_block, which reduces
 * the state to canonical form, finds or adds its palette slot, points the block at it and then
 * drops the old slot's reference. The palette, its search keys, the free list, the live count and
 * the mixed table describe the same slots, so add_slot, free_slot and compact change them
 * together. Stored data enters through from_parts, which finishes its checks before it builds the
 * chunk. Freed slots keep their place until they are reused or compact rebuilds the storage.
 */
#include "core/chunk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/block.h"
#include "core/panic.h"
#include "core/numeric.h"

namespace varnok {

namespace {

// SlotState::key puts 0, 1 or 2 in the top byte for the three kinds, so no live key is all ones
// and a scan for a real state passes over free slots.
constexpr uint64_t kFreeKey = ~uint64_t{0};
constexpr size_t kMaxPaletteSlots = 65536;  // slot numbers are u16
// Palettes longer than this keep a hash index beside the linear scan.
constexpr size_t kIndexedPalette = 48;

// Bits needed to write n; 0 for 0.
uint8_t bit_length(size_t n) { return static_cast<uint8_t>(std::bit_width(n)); }

}  // namespace

// ---------------------------------------------------------------------------
// Mixed table

uint64_t cells_digest(const BlockCells& cells) {
  uint64_t h = kFnvOffset;
  // digest_all must feed the bytes in this same order: from_parts fills by_hash_ with its digests,
  // while find, intern and release look them up with this one.
  for (MaterialId m : cells.cells) h = fnv1a64_step(fnv1a64_step(h, m & 0xFF), static_cast<uint8_t>(m >> 8));
  return h;
}

std::optional<uint16_t> MixedTable::find(const BlockCells& cells) const {
  auto it = by_hash_.find(cells_digest(cells));
  // A digest leads to one candidate slot, so the cells themselves are compared; different cells
  // with the same digest count as not found.
  if (it == by_hash_.end() || cells_[it->second] != cells) return std::nullopt;
  return it->second;
}

// Leaves by_hash_ alone. intern adds the digest entry itself, and compact relies on its absence
// when it stores a second copy of equal cells.
uint16_t MixedTable::append(const BlockCells& cells) {
  if (cells_.size() >= kMaxSlots) panic("a chunk has 4096 blocks, so it cannot need more mixed slots than that");
  cells_.push_back(cells);
  return static_cast<uint16_t>(cells_.size() - 1);
}

uint16_t MixedTable::intern(const BlockCells& cells) {
  uint64_t digest = cells_digest(cells);
  auto it = by_hash_.find(digest);
  if (it != by_hash_.end() && cells_[it->second] == cells) return it->second;
  uint16_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
    // Overwriting is fine here because release took the old cells' digest entry away when it freed
    // the slot.
    cells_[slot] = cells;
  } else {
    slot = append(cells);
  }
  // On a digest collision the newer slot takes over the entry. The older slot stays valid for the
  // palette slot naming it, but find and intern no longer reach it, so writing its cells again
  // makes another copy.
  by_hash_[digest] = slot;
  return slot;
}

// The slot's cells must still be in place, since their digest is recomputed to find the entry to
// erase. The slot must not be free already, or it would be listed twice and later given to two
// cell sets.
void MixedTable::release(uint16_t slot) {
  auto it = by_hash_.find(cells_digest(cells_[slot]));
  // The entry may belong to another slot, after a collision or when stored data held equal cells
  // twice; erasing it then would hide a slot still in use.
  if (it != by_hash_.end() && it->second == slot) by_hash_.erase(it);
  free_.push_back(slot);
}

namespace {

// cells_digest of every entry. The digest is one long chain of dependent
// multiplies per block, so four blocks are hashed side by side.
void digest_all(std::span<const BlockCells> cells, std::span<uint64_t> out) {
  // Ten entries take two rounds of four, and the last two go through cells_digest one by one. out
  // needs room for as many digests as there are cells.
  size_t k = 0;
  for (; k + 4 <= cells.size(); k += 4) {
    uint64_t h[4] = {kFnvOffset, kFnvOffset, kFnvOffset, kFnvOffset};
    for (size_t c = 0; c < kCellsPerBlock; ++c) {
      for (size_t j = 0; j < 4; ++j) {
        const MaterialId m = cells[k + j].cells[c];
        h[j] = fnv1a64_step(fnv1a64_step(h[j], m & 0xFF), static_cast<uint8_t>(m >> 8));
      }
    }
    for (size_t j = 0; j < 4; ++j) out[k + j] = h[j];
  }
  for (; k < cells.size(); ++k) out[k] = cells_digest(cells[k]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

PaletteError PaletteError::palette_too_large(size_t len) {
  // These factories set just the fields their kind uses. The rest keep their defaults, which the
  // defaulted operator== relies on: it compares every field, used or not.
  PaletteError e;
  e.kind = Kind::PaletteTooLarge;
  e.len = len;
  return e;
}
PaletteError PaletteError::mixed_table_too_large(size_t len) {
  PaletteError e;
  e.kind = Kind::MixedTableTooLarge;
  e.len = len;
  return e;
}
PaletteError PaletteError::index_too_narrow(uint8_t bits, size_t palette) {
  PaletteError e;
  e.kind = Kind::IndexTooNarrow;
  e.bits = bits;
  e.palette = palette;
  return e;
}
PaletteError PaletteError::bad_indices(BitPackedError cause) {
  PaletteError e;
  e.kind = Kind::Indices;
  e.indices = cause;
  return e;
}
PaletteError PaletteError::index_out_of_range(size_t block, size_t slot, size_t palette) {
  PaletteError e;
  e.kind = Kind::IndexOutOfRange;
  e.block = block;
  e.slot = slot;
  e.palette = palette;
  return e;
}
PaletteError PaletteError::index_to_free_slot(size_t block, size_t slot) {
  PaletteError e;
  e.kind = Kind::IndexToFreeSlot;
  e.block = block;
  e.slot = slot;
  return e;
}
PaletteError PaletteError::refcount_mismatch(size_t slot, uint32_t stored, size_t counted) {
  PaletteError e;
  e.kind = Kind::RefcountMismatch;
  e.slot = slot;
  e.stored = stored;
  e.counted = counted;
  return e;
}
PaletteError PaletteError::dangling_mixed_slot(size_t slot, uint16_t mixed) {
  PaletteError e;
  e.kind = Kind::DanglingMixedSlot;
  e.slot = slot;
  e.mixed = mixed;
  return e;
}
PaletteError PaletteError::non_canonical_partial(size_t slot) {
  PaletteError e;
  e.kind = Kind::NonCanonicalPartial;
  e.slot = slot;
  return e;
}
PaletteError PaletteError::mixed_free_out_of_range(uint16_t mixed, size_t len) {
  PaletteError e;
  e.kind = Kind::MixedFreeOutOfRange;
  e.mixed = mixed;
  e.len = len;
  return e;
}
PaletteError PaletteError::mixed_free_repeated(uint16_t mixed) {
  PaletteError e;
  e.kind = Kind::MixedFreeRepeated;
  e.mixed = mixed;
  return e;
}
PaletteError PaletteError::shared_mixed_slot(size_t other, size_t slot, uint16_t mixed) {
  PaletteError e;
  e.kind = Kind::SharedMixedSlot;
  e.other = other;
  e.slot = slot;
  e.mixed = mixed;
  return e;
}

std::string PaletteError::message() const {
  using std::to_string;
  switch (kind) {
    case Kind::EmptyPalette:
      return "chunk palette is empty";
    case Kind::PaletteTooLarge:
      return "chunk palette has " + to_string(len) + " entries, more than the 4096 blocks that could use them";
    case Kind::MixedTableTooLarge:
      return "mixed table has " + to_string(len) + " slots, more than a u16 slot index can address";
    case Kind::IndexTooNarrow:
      // bits is a uint8_t, which to_string takes as an int, so it prints as a number and not as a
      // character.
      return "index width " + to_string(bits) + " cannot address a palette of " + to_string(palette) + " entries";
    case Kind::Indices:
      return "packed block indices are malformed";
    case Kind::IndexOutOfRange:
      return "block " + to_string(block) + " indexes palette slot " + to_string(slot) + ", but the palette has " +
             to_string(palette) + " entries";
    case Kind::IndexToFreeSlot:
      return "block " + to_string(block) + " indexes palette slot " + to_string(slot) + ", which has no references";
    case Kind::RefcountMismatch:
      return "palette slot " + to_string(slot) + " claims " + to_string(stored) + " references but " +
             to_string(counted) + " blocks use it";
    case Kind::DanglingMixedSlot:
      return "palette slot " + to_string(slot) + " references mixed slot " + to_string(mixed) +
             ", which is absent or freed";
    case Kind::NonCanonicalPartial:
      return "palette slot " + to_string(slot) + " holds a non-canonical Partial";
    case Kind::MixedFreeOutOfRange:
      return "mixed free list names mixed slot " + to_string(mixed) + ", but the mixed table has " + to_string(len) +
             " slots";
    case Kind::MixedFreeRepeated:
      return "mixed free list names mixed slot " + to_string(mixed) + " more than once";
    case Kind::SharedMixedSlot:
      return "palette slots " + to_string(other) + " and " + to_string(slot) + " both reference mixed slot " +
             to_string(mixed);
  }
  // Reached only if kind holds a value that is none of the enumerators.
  return {};
}

Error PaletteError::to_error() const {
  // The message for Indices says only that the indices are malformed; the detail travels as the
  // attached cause.
  if (kind == Kind::Indices) return Error(message(), indices.to_error());
  return Error(message());
}

// ---------------------------------------------------------------------------
// Assembly

namespace chunk {
std::vector<uint16_t> free_palette_slots(std::span<const StoredSlot> palette) {
  std::vector<uint16_t> out;
  // The second bound keeps the cast to u16 lossless. from_parts makes this list the free list and
  // add_slot takes from its back, so a rebuilt chunk reuses its highest free slot first.
  for (size_t i = 0; i < palette.size() && i < kMaxPaletteSlots; ++i) {
    if (palette[i].refs == 0) out.push_back(static_cast<uint16_t>(i));
  }
  return out;
}
}  // namespace chunk

// Each container is given alloc by name, because a pmr container copied without an allocator falls
// back to the default resource.
Chunk::Chunk(const Chunk& other, const allocator_type& alloc)
    : pos_(other.pos_),
      palette_(other.palette_, alloc),
      search_(other.search_, alloc),
      free_slots_(other.free_slots_, alloc),
      indices_(other.indices_, alloc),
      mixed_(other.mixed_, alloc),
      live_slots_(other.live_slots_) {}

// A container is taken over whole when alloc uses the same resource as other; otherwise its
// elements are moved one by one into memory from alloc.
Chunk::Chunk(Chunk&& other, const allocator_type& alloc)
    : pos_(other.pos_),
      palette_(std::move(other.palette_), alloc),
      search_(std::move(other.search_), alloc),
      free_slots_(std::move(other.free_slots_), alloc),
      indices_(std::move(other.indices_), alloc),
      mixed_(std::move(other.mixed_), alloc),
      live_slots_(other.live_slots_) {}

Chunk Chunk::uniform(ChunkPos pos, MaterialId material) {
  Chunk c;
  c.pos_ = pos;
  SlotState state = SlotState::uniform(material);
  // indices_ starts at width 0, where every block reads slot 0, so this single slot must carry all
  // kBlocksPerChunk references.
  c.palette_.push_back(PaletteSlot{state, kBlocksPerChunk, open_faces(BlockStateRef::uniform(material))});
  c.search_.reset(c.palette_);
  c.live_slots_ = 1;
  return c;
}

namespace {

// Entry K of a run of 64 entries at width W (which fills exactly W words):
// where it lies is known at compile time, so reading it is a shift and a mask
// (and an or when it straddles two words).
template <unsigned W, size_t K>
inline uint32_t entry_in_run(const uint64_t* w) {
  constexpr size_t bit = K * W;
  constexpr size_t j = bit / 64;
  constexpr unsigned s = bit % 64;
  uint64_t v = w[j] >> s;
  // Example: W = 5, K = 12 starts at bit 60, so word 0 gives 4 bits and the fifth comes from word
  // 1, shifted left by 4. Straddling implies s > 0, so the shift by 64 - s stays below 64.
  if constexpr (s + W > 64) v |= w[j + 1] << (64 - s);
  return static_cast<uint32_t>(v & ((uint64_t{1} << W) - 1));
}

// Counts the chunk's entries by value into four interleaved sets of `stride`
// counters (entry K of a run goes to set K mod 4, so a long run of one slot
// does not wait, entry after entry, on its counter's last store). Below 9 bits
// every value the width can hold has its counter; wider, every value of
// `limit` and above is counted at `limit`, which keeps the counters small.
template <unsigned W>
void count_entries(std::span<const uint64_t> words, uint16_t* c, size_t stride, uint32_t limit) {
  const auto slot = [limit](uint32_t v) {
    if constexpr (W <= 8) {
      return v;
    } else {
      return std::min(v, limit);
    }
  };
  // W words hold 64 entries, 16 for each set. The chunk's 64 runs thus put 1024 entries in each
  // set, well within a u16.
  for (size_t base = 0; base < words.size(); base += W) {
    const uint64_t* w = words.data() + base;
    [&]<size_t... K>(std::index_sequence<K...>) {
      ((++c[(K & 3) * stride + slot(entry_in_run<W, K>(w))]), ...);
    }(std::make_index_sequence<64>{});
  }
}

// Widths that divide 8 pack whole entries into each byte, so the bytes are
// counted instead (one count for several entries) and each byte value's count
// then shared out among the entries it holds.
template <unsigned W>
void count_entries_by_byte(std::span<const uint64_t> words, uint16_t* c, size_t stride, uint32_t) {
  static_assert(8 % W == 0);
  std::array<uint16_t, 4 * 256> bytes{};
  for (uint64_t word : words) {
    // Neighbouring bytes count in different sets, for the same reason as in count_entries: a run
    // of equal bytes does not wait on one counter.
    for (unsigned k = 0; k < 8; ++k) ++bytes[(k & 3) * 256 + ((word >> (8 * k)) & 0xFF)];
  }
  // Example at W = 2: byte 0xE4 holds the entries 0, 1, 2, 3 from the low bits up. If it occurs 5
  // times, value 0 gains 5 in set 0, value 1 gains 5 in set 1, and so on.
  for (unsigned b = 0; b < 256; ++b) {
    const uint32_t n = uint32_t{bytes[b]} + bytes[256 + b] + bytes[512 + b] + bytes[768 + b];
    if (n == 0) continue;
    // Each of a byte's entries lands in its own set, so no set counts more
    // than its share of the chunk's entries.
    for (unsigned f = 0; f < 8 / W; ++f) c[(f & 3) * stride + ((b >> (W * f)) & ((1u << W) - 1))] += n;
  }
}

using CountEntries = void (*)(std::span<const uint64_t>, uint16_t*, size_t, uint32_t);

constexpr std::array<CountEntries, kMaxPackedWidth + 1> kCountEntries = []<size_t... W>(std::index_sequence<W...>) {
  // Indexed by width, hence W + 1. Width 0 has no counter and its null must not be called;
  // from_parts handles that width before it gets here.
  std::array<CountEntries, kMaxPackedWidth + 1> table{nullptr, &count_entries<W + 1>...};
  table[1] = &count_entries_by_byte<1>;
  table[2] = &count_entries_by_byte<2>;
  table[4] = &count_entries_by_byte<4>;
  return table;
}(std::make_index_sequence<kMaxPackedWidth>{});

// Every block names a live slot in range, and each slot's refs is the number
// of blocks naming it. The walk only counts; which block went wrong first is
// looked for only once something did. The width is at least 1 and the words
// are exactly the chunk's (from_words checked both).
std::optional<PaletteError> check_block_slots(const BitPacked& indices, std::span<const StoredSlot> palette) {
  static_assert(kBlocksPerChunk % 64 == 0 && kBlocksPerChunk / 4 <= 0xFFFF, "whole runs, sets that fit a u16");
  const size_t n = palette.size();
  const unsigned width = indices.width();
  // Counted values: all a narrow width holds, else the palette and one more
  // for everything past it.
  const size_t stride = width <= 8 ? size_t{1} << width : n + 1;
  // Kept per thread so that loading many chunks reuses one allocation; assign zeroes what the last
  // call left.
  thread_local std::vector<uint16_t> counters;
  counters.assign(4 * stride, 0);
  uint16_t* c = counters.data();
  kCountEntries[width](indices.words(), c, stride, static_cast<uint32_t>(n));

  const auto count = [&](size_t s) -> uint32_t {
    return uint32_t{c[s]} + c[stride + s] + c[2 * stride + s] + c[3 * stride + s];
  };
  bool wrong = false;
  // Counters from n up stand for indices past the palette. With the palette exactly as large as
  // the stride, this loop has nothing to do.
  for (size_t s = n; s < stride && !wrong; ++s) wrong = count(s) != 0;
  for (size_t s = 0; s < n && !wrong; ++s) wrong = palette[s].refs == 0 && count(s) != 0;
  if (wrong) {
    // The counts don't say where a bad index lies, so the blocks are walked in order to report the
    // first one.
    for (size_t b = 0; b < kBlocksPerChunk; ++b) {
      const uint32_t i = indices.get(b);
      if (i >= n) return PaletteError::index_out_of_range(b, i, n);
      if (palette[i].refs == 0) return PaletteError::index_to_free_slot(b, i);
    }
  }
  // Bad indices were ruled out above, so a free slot matches here with 0 against 0. Passing this
  // loop also means the references add up to kBlocksPerChunk.
  for (size_t s = 0; s < n; ++s) {
    if (palette[s].refs != count(s)) return PaletteError::refcount_mismatch(s, palette[s].refs, count(s));
  }
  return std::nullopt;
}

}  // namespace

Result<Chunk, PaletteError> Chunk::from_parts(ChunkPos pos, ChunkParts parts) {
  const std::vector<StoredSlot>& palette = parts.palette;
  const size_t n = palette.size();
  const std::vector<BlockCells>& cells = parts.mixed_cells;
  const std::vector<uint16_t>& free_list = parts.mixed_free;

  if (n == 0) return PaletteError::empty_palette();
  if (n > kBlocksPerChunk) return PaletteError::palette_too_large(n);
  // The highest slot number sets the need: 5 slots end at slot 4, which takes 3 bits. A width
  // above the need is accepted and kept.
  if (n >= 2 && parts.width < bit_length(n - 1)) return PaletteError::index_too_narrow(parts.width, n);
  auto indices = BitPacked::from_words(std::move(parts.words), kBlocksPerChunk, parts.width);
  if (!indices.ok()) return PaletteError::bad_indices(indices.error());

  // The mixed table. A free list entry outside the table, or listed twice,
  // would later hand one slot to two cell sets; refuse both.
  if (cells.size() > MixedTable::kMaxSlots) return PaletteError::mixed_table_too_large(cells.size());
  std::vector<uint8_t> is_free(cells.size(), 0);
  for (uint16_t f : free_list) {
    if (f >= cells.size()) return PaletteError::mixed_free_out_of_range(f, cells.size());
    if (is_free[f]) return PaletteError::mixed_free_repeated(f);
    is_free[f] = 1;
  }
  MixedTable mixed;
  // This cannot wrap below zero: the free entries are distinct and inside the table, so there are
  // no more of them than cells.
  mixed.by_hash_.reserve(cells.size() - free_list.size());
  std::vector<uint64_t> digests(cells.size());
  digest_all(cells, digests);
  for (size_t k = 0; k < cells.size(); ++k) {
    // When two slots share a digest the higher one is kept, as if they had been interned in slot
    // order.
    if (!is_free[k]) mixed.by_hash_[digests[k]] = static_cast<uint16_t>(k);
  }

  // Live slot states. Two live slots naming one mixed slot would let the
  // first to be freed release cells the other still uses.
  constexpr size_t kUnnamed = ~size_t{0};
  std::vector<size_t> named_by(cells.size(), kUnnamed);
  for (size_t s = 0; s < n; ++s) {
    const StoredSlot& e = palette[s];
    // A free slot may hold a stale state, even a mixed slot number since given to another, so its
    // state is not checked.
    if (e.refs == 0) continue;
    if (e.state.kind == BlockKind::Mixed) {
      uint16_t m = e.state.mixed;
      if (m >= cells.size() || is_free[m]) return PaletteError::dangling_mixed_slot(s, m);
      if (named_by[m] != kUnnamed) return PaletteError::shared_mixed_slot(named_by[m], s, m);
      named_by[m] = s;
    } else if (e.state.kind == BlockKind::Partial) {
      // These forms have another spelling: air or an empty mask is Uniform air, and a full mask is
      // plain Uniform. Their keys differ from the canonical ones, so set_block would not find such
      // a slot when writing the same state.
      if (e.state.material == kAir || e.state.mask == 0 || e.state.mask >= kOccupancyFull) {
        return PaletteError::non_canonical_partial(s);
      }
    }
  }

  if (parts.width == 0) {
    // Width 0 leaves one slot (a wider palette was refused above), named by
    // every block: nothing to unpack or count.
    if (palette[0].refs == 0) return PaletteError::index_to_free_slot(0, 0);
    if (palette[0].refs != kBlocksPerChunk) return PaletteError::refcount_mismatch(0, palette[0].refs, kBlocksPerChunk);
  } else if (auto wrong = check_block_slots(*indices, palette)) {
    return *wrong;
  }

  Chunk c;
  c.pos_ = pos;
  c.palette_.reserve(n);
  for (const StoredSlot& e : palette) {
    const SlotState& st = e.state;
    uint8_t faces = kAllFacesOpen;
    if (st.kind != BlockKind::Mixed) {
      faces = open_faces({st.kind, st.material, st.mask, nullptr});
    } else if (st.mixed < cells.size()) {
      // A free slot may name anything; its faces are never read.
      faces = open_faces(BlockStateRef::mixed(cells[st.mixed]));
    }
    c.palette_.push_back(PaletteSlot{st, e.refs, faces});
    if (e.refs > 0) ++c.live_slots_;
  }
  // Reads the finished palette, so it has to follow the loop that fills it.
  c.search_.reset(c.palette_);
  const std::vector<uint16_t> free_slots = chunk::free_palette_slots(palette);
  c.free_slots_.assign(free_slots.begin(), free_slots.end());
  c.indices_ = std::move(indices).value();
  mixed.cells_.assign(parts.mixed_cells.begin(), parts.mixed_cells.end());
  // The order is kept because intern reuses the last entry first; a rebuilt chunk then gives out
  // the same mixed slots as the stored one.
  mixed.free_.assign(parts.mixed_free.begin(), parts.mixed_free.end());
  c.mixed_ = std::move(mixed);
  return c;
}

// Leaves out what from_parts can derive again: open faces, search keys, digests, free palette
// slots and the live count. The copies are plain vectors, independent of the chunk's memory
// resource.
ChunkParts Chunk::parts() const {
  ChunkParts p;
  p.palette.reserve(palette_.size());
  for (const PaletteSlot& s : palette_) p.palette.push_back(StoredSlot{s.state, s.refs});
  p.width = indices_.width();
  p.words.assign(indices_.words().begin(), indices_.words().end());
  p.mixed_cells.assign(mixed_.cells_.begin(), mixed_.cells_.end());
  p.mixed_free.assign(mixed_.free_.begin(), mixed_.free_.end());
  return p;
}

// ---------------------------------------------------------------------------
// Reads

uint32_t Chunk::checked_index(LocalBlockPos p) {
  // One test covers three coordinates, since the or exceeds 15 as soon as one of them does: (3,
  // 16, 0) gives 19. A negative coordinate turns into a huge unsigned value and fails too.
  if (static_cast<uint32_t>(p.x | p.y | p.z) > 15) {
    panic("local block position (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) +
          ") lies outside its chunk");
  }
  return block_index(p);
}

std::optional<MaterialId> Chunk::cell_material(CellPos cell) const {
  CellLocation loc = locate_cell(cell);
  if (loc.chunk != pos_) return std::nullopt;
  const PaletteSlot& slot = slot_at(block_index(loc.block));
  uint32_t ci = cell_index(loc.cell);
  switch (slot.state.kind) {
    case BlockKind::Uniform:
      return slot.state.material;
    case BlockKind::Partial:
      // Bit ci of the mask belongs to cell ci: with mask 0b101, cells 0 and 2 hold the material
      // and cell 1 reads as air.
      return (slot.state.mask >> ci) & 1 ? slot.state.material : kAir;
    case BlockKind::Mixed:
      return mixed_.cells_[slot.state.mixed][ci];
  }
  return kAir;
}

std::optional<BlockStateRef> Chunk::block_at(BlockPos block) const {
  if (chunk_of(block) != pos_) return std::nullopt;
  return state_of(slot_at(block_index(local_block_of(block))));
}

// ---------------------------------------------------------------------------
// Writes

void Chunk::SlotSearch::reset(std::span<const PaletteSlot> palette) {
  keys_.resize(palette.size());
  // Free slots get kFreeKey in place of their stale state's key, or a lookup could return a slot
  // that is on the free list.
  for (size_t i = 0; i < palette.size(); ++i) keys_[i] = palette[i].refs > 0 ? palette[i].state.key() : kFreeKey;
  keys_.shrink_to_fit();
  index_.clear();
  indexed_ = false;
  duplicates_ = false;
  if (keys_.size() > kIndexedPalette) build_index();
}

void Chunk::SlotSearch::build_index() {
  index_.reserve(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == kFreeKey) continue;
    // An index holds one slot per key. With two live slots sharing a state, releasing one would
    // erase the key while the other is still live, so the index is given up and find keeps
    // scanning until the next reset.
    if (!index_.emplace(keys_[i], static_cast<uint16_t>(i)).second) {
      duplicates_ = true;
      index_.clear();
      return;
    }
  }
  indexed_ = true;
}

std::optional<uint16_t> Chunk::SlotSearch::find_indexed(uint64_t key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

void Chunk::SlotSearch::fill(uint16_t slot, uint64_t key) {
  // add_slot either reuses a slot or has just appended one, so slot is at most one past the last
  // key.
  if (slot == keys_.size()) {
    keys_.push_back(key);
  } else {
    keys_[slot] = key;
  }
  if (indexed_) {
    index_.emplace(key, slot);
  } else if (!duplicates_ && keys_.size() > kIndexedPalette) {
    build_index();
  }
}

void Chunk::SlotSearch::release(uint16_t slot) {
  // The index entry is found by the slot's old key, so it has to go before the key is overwritten.
  if (indexed_) index_.erase(keys_[slot]);
  keys_[slot] = kFreeKey;
}

// The state must not be in a live slot yet. The slot starts with one reference, for the block that
// set_block is about to point at it. A reused slot number already fits the index width; only an
// appended one can need more bits.
uint16_t Chunk::add_slot(const SlotState& state, uint8_t faces) {
  ++live_slots_;
  uint16_t n;
  if (!free_slots_.empty()) {
    n = free_slots_.back();
    free_slots_.pop_back();
    palette_[n] = PaletteSlot{state, 1, faces};
  } else {
    size_t len = palette_.size();
    if (len >= kMaxPaletteSlots) panic("a chunk has 4096 blocks, so its palette cannot exceed 4096 entries");
    n = static_cast<uint16_t>(len);
    palette_.push_back(PaletteSlot{state, 1, faces});
    uint8_t needed = bit_length(n);
    // Example: appending slot 4 at width 2 needs 3 bits, so the indices are repacked before a
    // block is given that number.
    if (needed > indices_.width()) indices_ = indices_.repack(needed);
  }
  search_.fill(n, state.key());
  return n;
}

// Called once refs has reached 0. The state stays in the palette as stale data, and other code
// tells a free slot by its zero refs.
void Chunk::free_slot(uint16_t slot) {
  const SlotState& s = palette_[slot].state;
  if (s.kind == BlockKind::Mixed) mixed_.release(s.mixed);
  free_slots_.push_back(slot);
  search_.release(slot);
  --live_slots_;
}

// The new state gets its reference before the old one loses its own. Rewriting what a block
// already holds therefore lands on the same slot, and that slot is not freed and refilled on the
// way.
void Chunk::set_block(LocalBlockPos p, const BlockState& state) {
  const uint32_t bi = checked_index(p);

  SlotState want;
  switch (state.kind) {
    case BlockKind::Uniform:
      want = SlotState::uniform(state.material);
      break;
    case BlockKind::Partial: {
      // Bits outside the cells are dropped first, so masks that differ only there give the same
      // key.
      uint32_t k = state.mask & kOccupancyFull;
      if (state.material == kAir || k == 0) {
        want = SlotState::uniform(kAir);
      } else if (k == kOccupancyFull) {
        want = SlotState::uniform(state.material);
      } else {
        want = SlotState::partial(state.material, k);
      }
      break;
    }
    case BlockKind::Mixed: {
      BlockState c = state.canonical();
      if (c.kind != BlockKind::Mixed) {
        want = SlotState{c.kind, c.material, c.mask, 0};
        break;
      }
      // Only stored data can fill the table (writes reuse freed slots);
      // compacting keeps just the live cell sets, at most one per block.
      if (mixed_.free_.empty() && mixed_.cells_.size() >= MixedTable::kMaxSlots && !mixed_.find(c.cells)) compact();
      // Equal cells get the same mixed slot number back, which lets the search compare numbers in
      // place of 27 cells. If no palette slot names that number yet, add_slot below makes one.
      want = SlotState::mixed_slot(mixed_.intern(c.cells));
      break;
    }
  }

  uint16_t n;
  if (auto found = search_.find(want.key())) {
    n = *found;
    ++palette_[n].refs;
  } else {
    // The faces are worked out through a temporary slot, whose refs and faces of 0 are not read by
    // state_of.
    n = add_slot(want, open_faces(state_of(PaletteSlot{want, 0, 0})));
  }

  const uint16_t o = static_cast<uint16_t>(indices_.get(bi));
  // The block already held this state, so the reference added above is taken back. A slot fresh
  // from add_slot cannot get here, as no block named it.
  if (o == n) {
    --palette_[n].refs;
    return;
  }
  indices_.set(bi, n);
  if (--palette_[o].refs > 0) return;
  free_slot(o);

  // Example: going from 5 live slots to 4 drops the need from 3 bits to 2, and the chunk is
  // compacted. A wider index from stored data also lasts just until a write frees a slot.
  uint8_t needed = live_slots_ < 2 ? 0 : bit_length(live_slots_ - 1);
  if (needed < indices_.width()) compact();
}

Result<void, ChunkPos> Chunk::set_cell(CellPos cell, MaterialId material) {
  CellLocation loc = locate_cell(cell);
  if (loc.chunk != pos_) return pos_;
  uint32_t ci = cell_index(loc.cell);
  BlockCells cells = block_state(loc.block).expand();
  // Returning here spares the palette search and the interning when nothing changes.
  if (cells[ci] == material) return {};
  cells[ci] = material;
  // set_block reduces the cells to canonical form, so a cell that makes the block uniform again
  // moves it to a Uniform slot.
  set_block(loc.block, BlockState::mixed(cells));
  return {};
}

void Chunk::compact() {
  // 0xFFFF marks free slots. No block names one, so the mark does not reach the new indices.
  std::vector<uint16_t> renumber(palette_.size(), 0xFFFF);
  // Built on the chunk's own memory resource, so the move assignments at the end hand over the
  // storage and don't copy it element by element.
  std::pmr::vector<PaletteSlot> palette(palette_.get_allocator());
  palette.reserve(live_slots_);
  MixedTable mixed(palette_.get_allocator());
  // Which new mixed slots a live slot already names: interning merges equal
  // cell sets, and two live slots must never share one mixed slot.
  std::vector<uint8_t> taken;
  for (size_t i = 0; i < palette_.size(); ++i) {
    // A copy, because its mixed number is changed below while the old table is still being read.
    PaletteSlot slot = palette_[i];
    if (slot.refs == 0) continue;
    renumber[i] = static_cast<uint16_t>(palette.size());
    if (slot.state.kind == BlockKind::Mixed) {
      const BlockCells& cells = mixed_.cells_[slot.state.mixed];
      uint16_t m = mixed.intern(cells);
      // Example: live slots A and B hold equal cells. A interns them as mixed slot 0; B gets 0
      // back, finds it taken and appends a copy as slot 1, so each can later be released on its
      // own.
      if (m < taken.size() && taken[m]) m = mixed.append(cells);
      if (m >= taken.size()) taken.resize(m + 1, 0);
      taken[m] = 1;
      slot.state.mixed = m;
    }
    palette.push_back(slot);
  }

  const size_t len = palette.size();
  const uint8_t width = len <= 1 ? 0 : bit_length(len - 1);
  if (len <= 1) {
    // One live slot needs no index words: at width 0 every block reads slot 0, the number the
    // survivor was just given.
    if (indices_.width() != 0) indices_ = BitPacked(kBlocksPerChunk, 0);
  } else {
    std::array<uint16_t, kBlocksPerChunk> slots;
    indices_.unpack(slots);
    // The unpacked entries are old slot numbers, so they must be translated before packing at the
    // new width.
    for (uint16_t& s : slots) s = renumber[s];
    indices_ = BitPacked::pack(slots, width);
  }

  palette_ = std::move(palette);
  palette_.shrink_to_fit();
  search_.reset(palette_);
  // The new palette holds live slots only, so the old free numbers mean nothing now. live_slots_
  // stays as it is, since no live slot was added or dropped.
  free_slots_.clear();
  mixed_ = std::move(mixed);
}

}  // namespace varnok
