// A chunk's 4096 blocks in palette form: the distinct block states of the chunk
// (reference counted, freed slots reused newest first), one packed palette slot
// number per block, and a de-duplicated table holding the cells of every mixed
// block. A chunk of one material costs one slot and no index words.
//
// Hot loops may read a block inline: slot = indices().get(block index), then
// palette()[slot].state, and for Mixed mixed().cells()[state.mixed].
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bitpack.h"
#include "core/cells.h"
#include "core/error.h"
#include "core/pos.h"

namespace varnok {

// A palette slot's state: a BlockState whose Mixed cells live in the chunk's
// mixed table. Fields a kind does not use are ignored.
struct SlotState {
  BlockKind kind = BlockKind::Uniform;
  MaterialId material = 0;  // Uniform, Partial
  uint32_t mask = 0;        // Partial
  uint16_t mixed = 0;       // Mixed: the mixed table slot holding the cells

  static constexpr SlotState uniform(MaterialId m) { return {BlockKind::Uniform, m, 0, 0}; }
  static constexpr SlotState partial(MaterialId m, uint32_t mask) { return {BlockKind::Partial, m, mask, 0}; }
  static constexpr SlotState mixed_slot(uint16_t slot) { return {BlockKind::Mixed, 0, 0, slot}; }

  // Equal exactly when the states are the same: kind, then per kind the
  // material, material and mask, or mixed slot.
  constexpr uint64_t key() const {
    switch (kind) {
      case BlockKind::Uniform:
        return material;
      case BlockKind::Partial:
        return (uint64_t{1} << 56) | (uint64_t{material} << 32) | mask;
      case BlockKind::Mixed:
        return (uint64_t{2} << 56) | mixed;
    }
    return ~uint64_t{0};
  }
  friend constexpr bool operator==(const SlotState& a, const SlotState& b) { return a.key() == b.key(); }
};

struct PaletteSlot {
  SlotState state;
  uint32_t refs = 0;       // blocks using the slot; 0 means free
  uint8_t open_faces = 0;  // the state's six open-face bits, cached for light
};

// FNV-1a-64 over the 27 cells, each as its low byte then its high byte.
uint64_t cells_digest(const BlockCells& cells);

// The cells of a chunk's Mixed slots, each distinct set stored once.
class MixedTable {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;
  // At most this many slots, numbered by u16.
  static constexpr size_t kMaxSlots = 65536;

  MixedTable() = default;
  explicit MixedTable(const allocator_type& alloc) : cells_(alloc), free_(alloc), by_hash_(alloc) {}
  MixedTable(const MixedTable&) = default;
  MixedTable(MixedTable&&) noexcept = default;
  MixedTable(const MixedTable& other, const allocator_type& alloc)
      : cells_(other.cells_, alloc), free_(other.free_, alloc), by_hash_(other.by_hash_, alloc) {}
  MixedTable(MixedTable&& other, const allocator_type& alloc)
      : cells_(std::move(other.cells_), alloc),
        free_(std::move(other.free_), alloc),
        by_hash_(std::move(other.by_hash_), alloc) {}
  MixedTable& operator=(const MixedTable&) = default;
  MixedTable& operator=(MixedTable&&) = default;

  // The slot holding exactly these cells, found through their digest only.
  std::optional<uint16_t> find(const BlockCells& cells) const;
  // The slot holding these cells, reusing the newest freed slot or appending.
  uint16_t intern(const BlockCells& cells);
  // Returns a slot to the free list; its cells stay until reused.
  void release(uint16_t slot);

  // Slot number = position; freed slots keep stale cells.
  std::span<const BlockCells> cells() const { return cells_; }
  // Freed slots, reused last in, first out.
  std::span<const uint16_t> free() const { return free_; }
  const std::pmr::unordered_map<uint64_t, uint16_t>& by_hash() const { return by_hash_; }

 private:
  friend class Chunk;
  uint16_t append(const BlockCells& cells);

  std::pmr::vector<BlockCells> cells_;
  std::pmr::vector<uint16_t> free_;
  std::pmr::unordered_map<uint64_t, uint16_t> by_hash_;
};

// One palette entry as stored: its state and reference count.
struct StoredSlot {
  SlotState state;
  uint32_t refs = 0;
  friend bool operator==(const StoredSlot& a, const StoredSlot& b) {
    return a.state.kind == b.state.kind && a.state == b.state && a.refs == b.refs;
  }
};

// Everything needed to store a chunk and rebuild it exactly.
struct ChunkParts {
  std::vector<StoredSlot> palette;      // every slot in slot order, free ones included
  uint8_t width = 0;                    // bits per packed index
  std::vector<uint64_t> words;          // the packed indices, 64 * width words
  std::vector<BlockCells> mixed_cells;  // every mixed slot, freed ones with stale cells
  std::vector<uint16_t> mixed_free;     // freed mixed slots in release order; the last is reused first
  friend bool operator==(const ChunkParts&, const ChunkParts&) = default;
};

// Why stored parts cannot form a chunk.
struct PaletteError {
  enum class Kind : uint8_t {
    EmptyPalette,
    PaletteTooLarge,
    MixedTableTooLarge,
    IndexTooNarrow,
    Indices,
    IndexOutOfRange,
    IndexToFreeSlot,
    RefcountMismatch,
    DanglingMixedSlot,
    NonCanonicalPartial,
    MixedFreeOutOfRange,
    MixedFreeRepeated,
    SharedMixedSlot,
  };
  Kind kind = Kind::EmptyPalette;
  size_t len = 0;          // PaletteTooLarge, MixedTableTooLarge, MixedFreeOutOfRange (table length)
  uint8_t bits = 0;        // IndexTooNarrow
  size_t palette = 0;      // IndexTooNarrow, IndexOutOfRange
  BitPackedError indices;  // Indices
  size_t block = 0;        // IndexOutOfRange, IndexToFreeSlot
  size_t slot = 0;         // IndexOutOfRange, IndexToFreeSlot, RefcountMismatch, DanglingMixedSlot,
                           // NonCanonicalPartial, SharedMixedSlot (the later slot)
  uint32_t stored = 0;     // RefcountMismatch
  size_t counted = 0;      // RefcountMismatch
  uint16_t mixed = 0;      // DanglingMixedSlot, MixedFreeOutOfRange, MixedFreeRepeated, SharedMixedSlot
  size_t other = 0;        // SharedMixedSlot: the earlier slot naming the same mixed slot

  static PaletteError empty_palette() { return {}; }
  static PaletteError palette_too_large(size_t len);
  static PaletteError mixed_table_too_large(size_t len);
  static PaletteError index_too_narrow(uint8_t bits, size_t palette);
  static PaletteError bad_indices(BitPackedError e);
  static PaletteError index_out_of_range(size_t block, size_t slot, size_t palette);
  static PaletteError index_to_free_slot(size_t block, size_t slot);
  static PaletteError refcount_mismatch(size_t slot, uint32_t stored, size_t counted);
  static PaletteError dangling_mixed_slot(size_t slot, uint16_t mixed);
  static PaletteError non_canonical_partial(size_t slot);
  static PaletteError mixed_free_out_of_range(uint16_t mixed, size_t len);
  static PaletteError mixed_free_repeated(uint16_t mixed);
  static PaletteError shared_mixed_slot(size_t other, size_t slot, uint16_t mixed);

  // The text alone; `Indices` carries its BitPackedError as the cause.
  std::string message() const;
  Error to_error() const;
  friend bool operator==(const PaletteError&, const PaletteError&) = default;
};

// Every container a chunk keeps comes from its memory resource (the default
// one unless given). A copy made without an allocator takes the default one,
// so a store on a resource of its own counts exactly the chunks it keeps;
// assignment keeps the resource of the chunk assigned to.
class Chunk {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;

  Chunk(const Chunk&) = default;
  Chunk(Chunk&&) noexcept = default;
  Chunk(const Chunk& other, const allocator_type& alloc);
  Chunk(Chunk&& other, const allocator_type& alloc);
  Chunk& operator=(const Chunk&) = default;
  Chunk& operator=(Chunk&&) = default;
  allocator_type get_allocator() const { return palette_.get_allocator(); }

  // Every block Uniform of `material`.
  static Chunk uniform(ChunkPos pos, MaterialId material);

  // Checks stored parts against the chunk invariants, in a fixed order, and
  // rebuilds the derived state (free slots, open faces, digests, live count).
  // Keeps the stored width, free slots and stale mixed slots as they are.
  static Result<Chunk, PaletteError> from_parts(ChunkPos pos, ChunkParts parts);
  // A copy of the parts from_parts needs to rebuild this chunk exactly.
  ChunkParts parts() const;

  ChunkPos pos() const { return pos_; }

  // Reads. World positions outside this chunk give nothing.
  std::optional<MaterialId> cell_material(CellPos cell) const;
  std::optional<BlockStateRef> block_at(BlockPos block) const;
  BlockStateRef block_state(LocalBlockPos p) const { return state_of(slot_at(checked_index(p))); }
  BlockStateRef block_state(uint32_t block_index) const { return state_of(slot_at(block_index)); }
  BlockCells block_cells(LocalBlockPos p) const { return block_state(p).expand(); }
  uint8_t open_faces_at(uint32_t block_index) const { return slot_at(block_index).open_faces; }

  // Writes. A state is stored in canonical form; writing what a block already
  // holds changes nothing.
  void set_block(LocalBlockPos p, const BlockState& state);
  // Fails with this chunk's position when the cell lies in another chunk.
  Result<void, ChunkPos> set_cell(CellPos cell, MaterialId material);
  // Renumbers live slots densely (keeping their order) and narrows the indices.
  void compact();

  // The storage itself, for hot loops and the blob codec.
  std::span<const PaletteSlot> palette() const { return palette_; }
  std::span<const uint16_t> free_slots() const { return free_slots_; }
  const BitPacked& indices() const { return indices_; }
  const MixedTable& mixed() const { return mixed_; }
  uint32_t live_slots() const { return live_slots_; }

 private:
  Chunk() = default;

  static uint32_t checked_index(LocalBlockPos p);
  const PaletteSlot& slot_at(uint32_t block_index) const { return palette_[indices_.get(block_index)]; }
  BlockStateRef state_of(const PaletteSlot& slot) const {
    const SlotState& s = slot.state;
    if (s.kind == BlockKind::Mixed) return BlockStateRef::mixed(mixed_.cells_[s.mixed]);
    return {s.kind, s.material, s.mask, nullptr};
  }
  uint16_t add_slot(const SlotState& state, uint8_t faces);
  void free_slot(uint16_t slot);

  // Finds the lowest-numbered live slot holding a state. Small palettes are
  // scanned; large ones also keep a hash index, except when stored data gave
  // two live slots one state (only the scan then finds the lowest).
  class SlotSearch {
   public:
    SlotSearch() = default;
    SlotSearch(const SlotSearch&) = default;
    SlotSearch(SlotSearch&&) noexcept = default;
    SlotSearch(const SlotSearch& other, const allocator_type& alloc)
        : keys_(other.keys_, alloc), index_(other.index_, alloc), indexed_(other.indexed_), duplicates_(other.duplicates_) {}
    SlotSearch(SlotSearch&& other, const allocator_type& alloc)
        : keys_(std::move(other.keys_), alloc),
          index_(std::move(other.index_), alloc),
          indexed_(other.indexed_),
          duplicates_(other.duplicates_) {}
    SlotSearch& operator=(const SlotSearch&) = default;
    SlotSearch& operator=(SlotSearch&&) = default;
    void reset(std::span<const PaletteSlot> palette);
    std::optional<uint16_t> find(uint64_t key) const {
      if (indexed_) return find_indexed(key);
      // Short palettes: a flat scan beats any hashing.
      for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) return static_cast<uint16_t>(i);
      }
      return std::nullopt;
    }
    // `slot` (at most one past the end) now holds a live state of `key`, which
    // no other live slot holds.
    void fill(uint16_t slot, uint64_t key);
    void release(uint16_t slot);

   private:
    std::optional<uint16_t> find_indexed(uint64_t key) const;
    void build_index();
    std::pmr::vector<uint64_t> keys_;  // SlotState::key() per slot, kFreeKey when free
    std::pmr::unordered_map<uint64_t, uint16_t> index_;
    bool indexed_ = false;
    bool duplicates_ = false;
  };

  ChunkPos pos_;
  std::pmr::vector<PaletteSlot> palette_;
  SlotSearch search_;
  std::pmr::vector<uint16_t> free_slots_;
  BitPacked indices_{kBlocksPerChunk, 0};
  MixedTable mixed_;
  uint32_t live_slots_ = 0;
};

namespace chunk {
// The slots of a stored palette with no references, ascending.
std::vector<uint16_t> free_palette_slots(std::span<const StoredSlot> palette);
}  // namespace chunk

}  // namespace varnok
