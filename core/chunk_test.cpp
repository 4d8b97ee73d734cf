/*
 * Exercises a chunk from the outside: edits through set_block and set_cell, and assembly from
 * stored parts through Chunk::from_parts. Most tests finish by running invariant_violation, which
 * recounts palette references, free lists, mixed cells and cached faces from the block indices, so
 * a bookkeeping slip shows up even when the blocks read back correctly. The random tests apply the
 * same edits to a Chunk and to a plain array and compare the two, now and then replacing the chunk
 * with one rebuilt from its own parts. The stored-parts tests build ChunkParts by hand, check
 * which error is reported when a chunk is refused, and then edit accepted chunks whose palettes
 * hold free slots, repeated states or an overfull mixed table.
 */
#include "core/chunk.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/panic.h"

namespace varnok {
namespace {

// Negative on one axis, so the random edits, which go through world cell positions, also map
// coordinates below zero back into the chunk.
constexpr ChunkPos kPos{2, -1, 5};

// Every storage invariant of a chunk, checked from the outside. Returns the
// first violation found, or an empty string.
std::string invariant_violation(const Chunk& c) {
  std::ostringstream out;
  auto palette = c.palette();
  const MixedTable& mixed = c.mixed();
  // Must come before the width check: with an empty palette, size() - 1 would wrap around.
  if (palette.empty()) return "empty palette";
  if (c.indices().len() != kBlocksPerChunk) return "indices do not hold 4096 entries";
  // The highest slot number has to fit the index width. One slot needs 0 bits, 2 need 1, 5 need 3,
  // and 4097 need 13. Wider than necessary is accepted, since stored parts may keep a generous
  // width.
  if (c.indices().width() < std::bit_width(palette.size() - 1)) return "index width too narrow for the palette";

  // Reference counts are rebuilt from the indices alone, so the stored refs are compared with what
  // the blocks really name.
  std::vector<uint32_t> counted(palette.size(), 0);
  for (uint32_t b = 0; b < kBlocksPerChunk; ++b) {
    uint32_t s = c.indices().get(b);
    // The range check guards the two palette-sized lookups below it.
    if (s >= palette.size()) return "block names a slot past the palette";
    if (palette[s].refs == 0) return "block names a free slot";
    ++counted[s];
  }
  uint32_t live = 0;
  // A multiset keeps repeats, so a slot listed twice counts as 2 and fails the exactly-once check
  // below.
  std::multiset<uint16_t> free_slots(c.free_slots().begin(), c.free_slots().end());
  std::set<uint16_t> mixed_free(mixed.free().begin(), mixed.free().end());
  // The set drops repeats, so a size difference means that some slot was listed more than once.
  if (mixed_free.size() != mixed.free().size()) return "mixed free list repeats a slot";
  std::set<uint64_t> live_keys;
  std::set<uint16_t> live_mixed;
  for (size_t s = 0; s < palette.size(); ++s) {
    const PaletteSlot& slot = palette[s];
    if (slot.refs != counted[s]) {
      out << "slot " << s << " refs " << slot.refs << " but " << counted[s] << " blocks";
      return out.str();
    }
    // A free slot's state is not looked at. It may be stale, or even a form that would be refused
    // in a live slot.
    if (slot.refs == 0) {
      if (free_slots.count(static_cast<uint16_t>(s)) != 1) return "free slot not listed exactly once";
      continue;
    }
    ++live;
    if (free_slots.count(static_cast<uint16_t>(s)) != 0) return "live slot listed as free";
    if (!live_keys.insert(slot.state.key()).second) return "two live slots hold the same state";
    // The null cells pointer is enough for Uniform and Partial. The Mixed case below replaces the
    // whole ref with one that points into the mixed table, before expand() is called.
    BlockStateRef ref{slot.state.kind, slot.state.material, slot.state.mask, nullptr};
    switch (slot.state.kind) {
      case BlockKind::Uniform:
        break;
      case BlockKind::Partial:
        // The upper bound catches both the full mask, which should be a Uniform, and stray bits
        // above the 27 cells: 1 << 27 is larger than 0x7FFFFFF.
        if (slot.state.material == kAir || slot.state.mask == 0 || slot.state.mask >= kOccupancyFull) {
          return "live Partial not canonical";
        }
        break;
      case BlockKind::Mixed: {
        uint16_t m = slot.state.mixed;
        if (m >= mixed.cells().size() || mixed_free.count(m)) return "live Mixed names an absent or free mixed slot";
        // Each mixed slot has a single live palette slot as its owner. With two owners, releasing
        // one would free cells the other still shows.
        if (!live_mixed.insert(m).second) return "two live slots share a mixed slot";
        ref = BlockStateRef::mixed(mixed.cells()[m]);
        // Cells that could be written as a Uniform or a Partial must not occupy a mixed slot, or
        // one appearance would have two stored forms.
        if (ref.to_owned().canonical() != ref.to_owned()) return "live Mixed not canonical";
        break;
      }
    }
    // The cached faces: a face is open when any of its nine cells is air.
    BlockCells cells = ref.expand();
    // One bit per face: low x, high x, low y, high y, low z, high z from bit 0 up. An air corner
    // cell opens three faces at once, while an air centre cell opens none.
    uint8_t faces = 0;
    for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
      if (cells[i] != kAir) continue;
      CellCoord k = cell_coord_at(i);
      faces |= (k.x == 0 ? 0x01 : 0) | (k.x == 2 ? 0x02 : 0) | (k.y == 0 ? 0x04 : 0) | (k.y == 2 ? 0x08 : 0) |
               (k.z == 0 ? 0x10 : 0) | (k.z == 2 ? 0x20 : 0);
    }
    if (slot.open_faces != faces) return "cached open faces wrong";
  }
  // The loop has shown that each free slot is listed once and no live slot is listed. Equal sizes
  // therefore rule out extra entries, such as slot numbers past the palette.
  if (free_slots.size() != palette.size() - live) return "free list holds more than the free slots";
  if (c.live_slots() != live) return "live_slots miscounted";
  for (uint16_t m : mixed.free()) {
    if (m >= mixed.cells().size()) return "mixed free list names a slot past the table";
  }
  // Checked in one direction only: each entry must lead to a mixed slot in use whose cells hash to
  // its key. A cell set without an entry is not reported.
  for (auto [digest, m] : mixed.by_hash()) {
    if (m >= mixed.cells().size() || cells_digest(mixed.cells()[m]) != digest) return "digest map names wrong cells";
    if (mixed_free.count(m)) return "digest map names a free mixed slot";
  }
  return {};
}

// Builds a cell set from index and material pairs. Cells not named stay air, and a later pair wins
// over an earlier one with the same index.
BlockCells cells_of(std::initializer_list<std::pair<uint32_t, MaterialId>> entries) {
  BlockCells c;
  for (auto [i, m] : entries) c[i] = m;
  return c;
}

// Goes through parts() so that slots compare by state and reference count only, without the cached
// faces.
std::vector<StoredSlot> stored_palette(const Chunk& c) { return c.parts().palette; }

// A single state needs 0 index bits, so the 4096 entries take no words. The faces depend on the
// material: a solid block has none open, an air block all six, 0x3F.
TEST(Chunk, UniformChunkHoldsNoIndexWords) {
  Chunk c = Chunk::uniform(kPos, 3);
  EXPECT_EQ(c.palette().size(), 1u);
  EXPECT_EQ(c.palette()[0].refs, 4096u);
  EXPECT_EQ(c.palette()[0].open_faces, 0);
  EXPECT_EQ(Chunk::uniform(kPos, 0).palette()[0].open_faces, 0x3F);
  EXPECT_EQ(c.indices().width(), 0);
  EXPECT_TRUE(c.indices().words().empty());
  EXPECT_TRUE(c.mixed().cells().empty());
  EXPECT_EQ(c.live_slots(), 1u);
  EXPECT_EQ(c.block_state(LocalBlockPos{15, 15, 15}), BlockStateRef::uniform(3));
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, SecondStateWidensAndRevertingCompacts) {
  Chunk c = Chunk::uniform(kPos, 0);
  c.set_block({4, 5, 6}, BlockState::uniform(5));
  EXPECT_EQ(stored_palette(c), (std::vector<StoredSlot>{{SlotState::uniform(0), 4095}, {SlotState::uniform(5), 1}}));
  EXPECT_EQ(c.indices().width(), 1);
  // 4096 blocks at 1 bit each fill 64 words of 64 bits.
  EXPECT_EQ(c.indices().words().size(), 64u);
  EXPECT_EQ(c.block_state(LocalBlockPos{4, 5, 6}), BlockStateRef::uniform(5));
  EXPECT_EQ(c.block_state(LocalBlockPos{5, 5, 6}), BlockStateRef::uniform(0));

  // Block 4,5,6 was the last user of slot 1. With one live state left, compaction drops the slot
  // entirely, so it does not linger in the free list.
  c.set_block({4, 5, 6}, BlockState::uniform(0));
  EXPECT_EQ(stored_palette(c), (std::vector<StoredSlot>{{SlotState::uniform(0), 4096}}));
  EXPECT_EQ(c.indices().width(), 0);
  EXPECT_TRUE(c.indices().words().empty());
  EXPECT_TRUE(c.free_slots().empty());
  EXPECT_EQ(c.live_slots(), 1u);
}

// Many written forms mean the same block, and the chunk must store just one of them. A full mask
// becomes Uniform, air or an empty mask becomes Uniform air, bit 27 is dropped, and cells 0 and 1
// holding material 4 become a Partial with mask 3. Only two different non-air materials stay
// Mixed.
TEST(Chunk, WritesStoreTheCanonicalForm) {
  BlockCells four_six = cells_of({{0, 4}, {20, 6}});
  struct Case {
    BlockState written;
    SlotState stored;
  };
  const Case cases[] = {
      {BlockState::partial(7, 0x7FFFFFF), SlotState::uniform(7)},
      {BlockState::partial(0, 5), SlotState::uniform(0)},
      {BlockState::partial(7, 0), SlotState::uniform(0)},
      {BlockState::partial(7, 1u | (1u << 27)), SlotState::partial(7, 1)},
      {BlockState::mixed(cells_of({{0, 4}, {1, 4}})), SlotState::partial(4, 3)},
      {BlockState::mixed(four_six), SlotState::mixed_slot(0)},
  };
  for (const Case& k : cases) {
    // A new chunk for each case keeps the mixed table empty, which is why the last case can expect
    // mixed slot 0.
    Chunk c = Chunk::uniform(kPos, 9);
    c.set_block({1, 2, 3}, k.written);
    const PaletteSlot& slot = c.palette()[c.indices().get(block_index({1, 2, 3}))];
    EXPECT_EQ(slot.state.kind, k.stored.kind);
    EXPECT_EQ(slot.state, k.stored);
    EXPECT_EQ(c.block_state(LocalBlockPos{1, 2, 3}), k.written.canonical().ref());
    EXPECT_EQ(invariant_violation(c), "");
  }
}

// The second write must find the cells of the first one instead of adding a copy. That leaves one
// palette slot with 2 references and one mixed slot. Cells 0 and 26 are opposite corners, so every
// face still has air cells.
TEST(Chunk, EqualMixedCellsShareOneSlot) {
  BlockCells cells = cells_of({{0, 4}, {26, 6}});
  Chunk c = Chunk::uniform(kPos, 0);
  c.set_block({0, 0, 0}, BlockState::mixed(cells));
  c.set_block({9, 9, 9}, BlockState::mixed(cells));
  ASSERT_EQ(c.palette().size(), 2u);
  EXPECT_EQ(c.palette()[1].refs, 2u);
  EXPECT_EQ(c.mixed().cells().size(), 1u);
  EXPECT_EQ(c.block_cells({9, 9, 9}), cells);
  EXPECT_EQ(c.open_faces_at(block_index({9, 9, 9})), 0x3F);
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, CellReadsAndWritesLocateTheirBlock) {
  // Chunk x = -1 covers blocks -16 to -1 and cells -48 to -1. Positions must round down, not
  // towards zero: cell -1 divided with truncation would land in chunk 0.
  Chunk c = Chunk::uniform(ChunkPos{-1, 0, 0}, 0);
  c.set_block({15, 0, 0}, BlockState::mixed(cells_of({{2, 8}, {5, 3}})));
  // Cell x = -1 is the last of block 15, so its offset inside the block is 2 and its index is 2.
  // One step up in y adds 3, which gives index 5 and material 3.
  EXPECT_EQ(c.cell_material(CellPos{-1, 0, 0}), 8);
  EXPECT_EQ(c.cell_material(CellPos{-1, 1, 0}), 3);
  EXPECT_EQ(c.cell_material(CellPos{-2, 0, 0}), 0);
  EXPECT_EQ(c.cell_material(CellPos{-48, 47, 47}), 0);
  EXPECT_EQ(c.cell_material(CellPos{0, 0, 0}), std::nullopt);
  EXPECT_EQ(c.cell_material(CellPos{-49, 0, 0}), std::nullopt);
  EXPECT_EQ(c.block_at(BlockPos{-1, 0, 0}), c.block_state(LocalBlockPos{15, 0, 0}));
  EXPECT_EQ(c.block_at(BlockPos{0, 0, 0}), std::nullopt);

  // Block 0,1,2 starts at cell -48,3,6. Mask 0b10 fills the cell with index 1, one step along x,
  // so -47 is solid and -48 stays air.
  c.set_block({0, 1, 2}, BlockState::partial(6, 0b10));
  EXPECT_EQ(c.cell_material(CellPos{-47, 3, 6}), 6);
  EXPECT_EQ(c.cell_material(CellPos{-48, 3, 6}), 0);

  // Writing what a cell holds changes nothing at all.
  ChunkParts before = c.parts();
  EXPECT_TRUE(c.set_cell(CellPos{-1, 0, 0}, 8).ok());
  EXPECT_EQ(c.parts(), before);
  // The refusal carries the position of this chunk, not of the chunk the cell belongs to, and must
  // leave the parts untouched.
  auto outside = c.set_cell(CellPos{0, 0, 0}, 8);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), (ChunkPos{-1, 0, 0}));
  EXPECT_EQ(c.parts(), before);

  // Replacing the last odd cell turns the Mixed block into a Partial.
  ASSERT_TRUE(c.set_cell(CellPos{-1, 1, 0}, 8).ok());
  EXPECT_EQ(c.block_state(LocalBlockPos{15, 0, 0}), BlockStateRef::partial(8, (1u << 2) | (1u << 5)));
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, FreedSlotsAreReusedNewestFirst) {
  Chunk c = Chunk::uniform(kPos, 0);
  for (MaterialId m = 1; m <= 6; ++m) c.set_block(local_block_at(m), BlockState::uniform(m));
  ASSERT_EQ(c.palette().size(), 7u);
  // The two frees leave 5 live states, which still need 3 bits. No compaction runs, so the slot
  // numbers expected below stay valid.
  c.set_block(local_block_at(3), BlockState::uniform(0));  // frees slot 3
  c.set_block(local_block_at(5), BlockState::uniform(0));  // frees slot 5
  EXPECT_EQ(std::vector<uint16_t>(c.free_slots().begin(), c.free_slots().end()), (std::vector<uint16_t>{3, 5}));
  // New states take slots from the back of the free list {3, 5}: first 5, then 3.
  c.set_block(local_block_at(100), BlockState::uniform(40));
  EXPECT_EQ(c.indices().get(100), 5u);
  c.set_block(local_block_at(101), BlockState::uniform(41));
  EXPECT_EQ(c.indices().get(101), 3u);
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, OverwritingALastBlockGrowsThenCompacts) {
  Chunk c = Chunk::uniform(kPos, 1);
  c.set_block({0, 0, 0}, BlockState::uniform(2));
  ASSERT_EQ(c.indices().width(), 1);
  // Three entries need 2 bits for a moment. After slot 1 is released the two live states fit 1 bit
  // again, and compaction moves the new state from slot 2 down to slot 1.
  c.set_block({0, 0, 0}, BlockState::uniform(3));  // slot 2 appended, slot 1 freed
  EXPECT_EQ(c.live_slots(), 2u);
  EXPECT_EQ(stored_palette(c), (std::vector<StoredSlot>{{SlotState::uniform(1), 4095}, {SlotState::uniform(3), 1}}));
  EXPECT_EQ(c.indices().width(), 1);
  EXPECT_EQ(c.block_state(LocalBlockPos{0, 0, 0}), BlockStateRef::uniform(3));
  EXPECT_EQ(invariant_violation(c), "");
}

// Air stays live until the last block is written, so the palette ends at exactly one slot per
// block: materials 1 to 4096, with block i holding i + 1. This is the largest number of states a
// chunk can show.
TEST(Chunk, AllDistinctBlocksTakeANewStateAndNarrowBack) {
  Chunk c = Chunk::uniform(kPos, 0);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i)
    c.set_block(local_block_at(i), BlockState::uniform(static_cast<MaterialId>(i + 1)));
  EXPECT_EQ(c.palette().size(), 4096u);
  EXPECT_EQ(c.indices().width(), 12);
  // The new slot is filled before the old one is released: 4097 entries for
  // the length of the write, then compaction narrows back to 12 bits.
  c.set_block(local_block_at(77), BlockState::uniform(60000));
  EXPECT_EQ(c.live_slots(), 4096u);
  EXPECT_EQ(c.palette().size(), 4096u);
  EXPECT_EQ(c.indices().width(), 12);
  EXPECT_EQ(c.block_state(77), BlockStateRef::uniform(60000));
  EXPECT_EQ(c.block_state(4095), BlockStateRef::uniform(4096));
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, ReleasedMixedSlotIsReused) {
  BlockCells a = cells_of({{0, 4}, {1, 5}});
  BlockCells b = cells_of({{0, 6}, {1, 7}});
  Chunk c = Chunk::uniform(kPos, 0);
  c.set_block({0, 0, 0}, BlockState::mixed(a));
  c.set_block({1, 0, 0}, BlockState::uniform(9));
  c.set_block({2, 0, 0}, BlockState::uniform(10));
  c.set_block({4, 0, 0}, BlockState::uniform(12));
  c.set_block({0, 0, 0}, BlockState::uniform(11));  // releases a's mixed slot; 5 live keep width 3
  ASSERT_EQ(c.indices().width(), 3);
  ASSERT_TRUE(std::ranges::equal(c.mixed().free(), std::vector<uint16_t>{0}));
  // The lookup must forget released cells as well. Otherwise a later write of the same cells could
  // be handed a mixed slot that is free or holds something else.
  EXPECT_FALSE(c.mixed().find(a).has_value());
  // b takes over mixed slot 0 from the free list, so the table stays at one entry instead of
  // growing.
  c.set_block({3, 0, 0}, BlockState::mixed(b));
  EXPECT_TRUE(c.mixed().free().empty());
  EXPECT_EQ(c.mixed().cells().size(), 1u);
  EXPECT_EQ(c.block_cells({3, 0, 0}), b);
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, DigestIsFnv1a64OverLittleEndianCells) {
  // FNV-1a-64 of 54 zero bytes.
  uint64_t h = 0xcbf29ce484222325ull;
  // XOR with a zero byte changes nothing, so 27 cells of 2 bytes each reduce to 54
  // multiplications.
  for (int i = 0; i < 54; ++i) h *= 0x100000001b3ull;
  EXPECT_EQ(cells_digest(BlockCells{}), h);
  BlockCells one;
  one[0] = 0x0102;
  uint64_t g = 0xcbf29ce484222325ull;
  // The low byte of 0x0102 goes in first, which fixes the byte order whatever the machine uses.
  // The other 52 bytes are zero.
  g = (g ^ 0x02) * 0x100000001b3ull;
  g = (g ^ 0x01) * 0x100000001b3ull;
  for (int i = 2; i < 54; ++i) g *= 0x100000001b3ull;
  EXPECT_EQ(cells_digest(one), g);
}

// Covers one past the end, a negative coordinate and a raw index. Index 4096 is the first invalid
// one, as the last block is 4095.
TEST(Chunk, LocalPositionsOutsideTheChunkStopTheThread) {
  Chunk c = Chunk::uniform(kPos, 0);
  EXPECT_TRUE(catch_panic([&] { c.set_block({16, 0, 0}, BlockState::uniform(1)); }).has_value());
  EXPECT_TRUE(catch_panic([&] { (void)c.block_state(LocalBlockPos{0, -1, 0}); }).has_value());
  EXPECT_EQ(catch_panic([&] { (void)c.open_faces_at(4096); }), "index 4096 out of bounds (4096)");
}

// ---------------------------------------------------------------------------
// Random edits against a plain array of block states.

class Model {
 public:
  explicit Model(MaterialId m) { blocks_.fill(BlockState::uniform(m)); }
  // The chunk reads back canonical states, so the model has to reduce its copy too, or equal
  // blocks would compare as different.
  void set(uint32_t i, const BlockState& s) { blocks_[i] = s.canonical(); }
  const BlockState& at(uint32_t i) const { return blocks_[i]; }

 private:
  std::array<BlockState, kBlocksPerChunk> blocks_;
};

std::string mismatch(const Chunk& c, const Model& model) {
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    if (c.block_state(i) != model.at(i).ref()) return "block " + std::to_string(i) + " differs";
  }
  return {};
}

// Draws everything from one generator. The output of mt19937_64 is fixed by the standard, so a
// seed and its parameters replay the same edits.
struct RandomEdits {
  std::mt19937_64 rng;
  MaterialId materials;  // materials drawn from 0..materials-1

  MaterialId material() { return static_cast<MaterialId>(rng() % materials); }
  BlockState state() {
    switch (rng() % 4) {
      case 0:
        return BlockState::uniform(material());
      case 1: {
        // The raw 32 bits often include some above the 27 cells, which the write must strip. A
        // full mask would hardly ever come up by chance, so a quarter of the draws force it.
        uint32_t mask = static_cast<uint32_t>(rng());
        if (rng() % 4 == 0) mask = kOccupancyFull;
        return BlockState::partial(material(), mask);
      }
      default: {
        BlockCells cells;
        // With only two candidate materials, and about a third of the cells air, cell sets repeat
        // and sometimes collapse. If both draws are the same material the result is really a
        // Partial, and if both are air it is a Uniform.
        MaterialId few[2] = {material(), material()};
        for (auto& m : cells.cells) m = rng() % 3 == 0 ? kAir : few[rng() % 2];
        return BlockState::mixed(cells);
      }
    }
  }
};

// A failed ASSERT returns from this function only, so the caller still runs its remaining cases,
// and the trace names the seed that failed.
void run_random_edits(uint64_t seed, MaterialId materials, uint32_t blocks_touched, int ops, int check_every) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  RandomEdits gen{std::mt19937_64(seed), materials};
  Chunk c = Chunk::uniform(kPos, 1);
  Model model(1);
  for (int op = 0; op < ops; ++op) {
    uint32_t block = static_cast<uint32_t>(gen.rng() % blocks_touched);
    // About a third of the edits change a single cell, which makes the chunk expand a block,
    // change it and reduce it again. The rest replace whole blocks.
    if (gen.rng() % 3 == 0) {
      CellCoord k = cell_coord_at(static_cast<uint32_t>(gen.rng() % 27));
      CellPos cell = world_cell(world_block(kPos, local_block_at(block)), k);
      MaterialId m = gen.material();
      ASSERT_TRUE(c.set_cell(cell, m).ok());
      // The model takes the long way round: all 27 cells, one changed, then reduced by set(). It
      // shares no slot lookup with the chunk.
      BlockCells cells = model.at(block).expand();
      cells[cell_index(k)] = m;
      model.set(block, BlockState::mixed(cells));
    } else {
      BlockState s = gen.state();
      c.set_block(local_block_at(block), s);
      model.set(block, s);
    }
    const bool last = op == ops - 1;
    if (op % check_every == 0 || last) {
      ASSERT_EQ(invariant_violation(c), "") << "after op " << op;
      ASSERT_EQ(mismatch(c, model), "") << "after op " << op;
    }
    // Rebuilding is costlier than checking, so it happens on every eighth check, counting from
    // operation 0, and after the last edit.
    if (op % (check_every * 8) == 0 || last) {
      // Stored parts rebuild the same chunk, which then carries on.
      auto back = Chunk::from_parts(c.pos(), c.parts());
      ASSERT_TRUE(back.ok()) << back.error().message();
      ASSERT_EQ(back->parts(), c.parts());
      ASSERT_EQ(invariant_violation(*back), "");
      ASSERT_EQ(mismatch(*back, model), "");
      // Half the time the rebuilt chunk takes over, so later edits also run on state restored by
      // from_parts. The draw comes from the same generator as the edits, so changing check_every
      // changes the edits that follow.
      if (gen.rng() % 2 == 0) c = std::move(back).value();
    }
  }
  // Clearing every block brings the chunk back to one slot with no words.
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) c.set_block(local_block_at(i), BlockState::uniform(0));
  EXPECT_EQ(c.palette().size(), 1u);
  EXPECT_EQ(c.indices().width(), 0);
  EXPECT_EQ(c.mixed().cells().size(), 0u);
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(Chunk, RandomEditsKeepEveryInvariant) {
  struct Case {
    uint64_t seed;
    MaterialId materials;
    uint32_t blocks;  // edits land in blocks 0..blocks-1
    int ops;
    int check_every;
  };
  const Case cases[] = {
      {1, 3, 8, 3000, 1},           // few blocks, few materials: widths cross 0..3 constantly
      {2, 5, 64, 4000, 1},          // shared mixed cell sets appear and vanish
      {3, 2, 4096, 6000, 97},       // air-heavy mixes across the whole chunk
      {4, 4000, 4096, 12000, 509},  // thousands of distinct states: widths up to 13
  };
  for (const Case& k : cases) run_random_edits(k.seed, k.materials, k.blocks, k.ops, k.check_every);
}

// ---------------------------------------------------------------------------
// Assembly from stored parts

// A chunk whose blocks name the given slots, block i taking slots[i % size].
ChunkParts parts_with(std::vector<StoredSlot> palette, uint8_t width, std::vector<uint16_t> block_slots,
                      std::vector<BlockCells> mixed = {}, std::vector<uint16_t> mixed_free = {}) {
  // Reference counts are taken as the caller gives them and are not derived from the blocks, which
  // lets a case lie about them. For honest parts they follow the pattern: slots {0, 1} give 2048
  // each. block_slots must not be empty, because its size is the divisor.
  ChunkParts p;
  p.palette = std::move(palette);
  p.width = width;
  std::vector<uint16_t> all(kBlocksPerChunk);
  for (size_t i = 0; i < all.size(); ++i) all[i] = block_slots[i % block_slots.size()];
  BitPacked packed = BitPacked::pack(all, width);
  p.words.assign(packed.words().begin(), packed.words().end());
  p.mixed_cells = std::move(mixed);
  p.mixed_free = std::move(mixed_free);
  return p;
}

TEST(ChunkFromParts, RefusesBrokenPartsInOrder) {
  const BlockCells mix = cells_of({{0, 4}, {1, 5}});
  const SlotState u1 = SlotState::uniform(1);
  const SlotState u2 = SlotState::uniform(2);
  struct Case {
    const char* name;
    ChunkParts parts;
    PaletteError error;
    const char* text;
  };
  ChunkParts too_many;
  // No words are set either, yet the palette size is what gets reported, as it is checked first.
  too_many.palette.assign(4097, StoredSlot{u1, 0});
  too_many.width = 13;
  // 4096 indices of 2 bits fill 128 words, so removing one leaves 127.
  ChunkParts bad_words = parts_with({{u1, 2048}, {u2, 2048}}, 2, {0, 1});
  bad_words.words.pop_back();
  // Two faults at once: width 0 is too narrow for two slots, and the word count is wrong as well.
  // The width must be reported first.
  ChunkParts narrow_and_bad_words = bad_words;
  narrow_and_bad_words.width = 0;
  ChunkParts too_wide = parts_with({{u1, 4096}}, 0, {0});
  too_wide.width = 17;
  ChunkParts big_mixed = parts_with({{u1, 4096}}, 0, {0});
  // A 16-bit slot number reaches 65536 slots, so this is one too many.
  big_mixed.mixed_cells.assign(65537, mix);

  // Some cases hold a second fault on purpose. In "index to free", slot 0 also claims 4000
  // references where 3584 blocks use it, but the index error must win. In "index past palette",
  // the six-entry pattern makes block 5 the first to name slot 3.
  const Case cases[] = {
      {"empty", ChunkParts{}, PaletteError::empty_palette(), "chunk palette is empty"},
      {"4097 entries", too_many, PaletteError::palette_too_large(4097),
       "chunk palette has 4097 entries, more than the 4096 blocks that could use them"},
      {"narrow before words", narrow_and_bad_words, PaletteError::index_too_narrow(0, 2),
       "index width 0 cannot address a palette of 2 entries"},
      {"wrong words", bad_words, PaletteError::bad_indices(BitPackedError::wrong_word_count(128, 127)),
       "packed block indices are malformed"},
      {"too wide", too_wide, PaletteError::bad_indices(BitPackedError::too_wide(17)),
       "packed block indices are malformed"},
      {"mixed table", big_mixed, PaletteError::mixed_table_too_large(65537),
       "mixed table has 65537 slots, more than a u16 slot index can address"},
      {"free past table", parts_with({{u1, 4096}}, 0, {0}, {mix, mix}, {0, 2}),
       PaletteError::mixed_free_out_of_range(2, 2),
       "mixed free list names mixed slot 2, but the mixed table has 2 slots"},
      {"free repeated", parts_with({{u1, 4096}}, 0, {0}, {mix, mix, mix}, {1, 0, 1}),
       PaletteError::mixed_free_repeated(1), "mixed free list names mixed slot 1 more than once"},
      {"mixed absent", parts_with({{u1, 2048}, {SlotState::mixed_slot(1), 2048}}, 1, {0, 1}, {mix}),
       PaletteError::dangling_mixed_slot(1, 1), "palette slot 1 references mixed slot 1, which is absent or freed"},
      {"mixed freed", parts_with({{SlotState::mixed_slot(3), 2048}, {u1, 2048}}, 1, {0, 1}, {mix, mix, mix, mix}, {3}),
       PaletteError::dangling_mixed_slot(0, 3), "palette slot 0 references mixed slot 3, which is absent or freed"},
      {"mixed shared",
       parts_with({{u1, 1024}, {SlotState::mixed_slot(0), 1024}, {u2, 1024}, {SlotState::mixed_slot(0), 1024}}, 2,
                  {0, 1, 2, 3}, {mix}),
       PaletteError::shared_mixed_slot(1, 3, 0), "palette slots 1 and 3 both reference mixed slot 0"},
      {"partial full", parts_with({{SlotState::partial(5, kOccupancyFull), 4096}}, 0, {0}),
       PaletteError::non_canonical_partial(0), "palette slot 0 holds a non-canonical Partial"},
      {"partial empty", parts_with({{u1, 2048}, {SlotState::partial(5, 0), 2048}}, 1, {0, 1}),
       PaletteError::non_canonical_partial(1), "palette slot 1 holds a non-canonical Partial"},
      {"partial of air", parts_with({{SlotState::partial(0, 3), 4096}}, 0, {0}), PaletteError::non_canonical_partial(0),
       "palette slot 0 holds a non-canonical Partial"},
      {"partial high bits", parts_with({{SlotState::partial(5, 1u << 27), 4096}}, 0, {0}),
       PaletteError::non_canonical_partial(0), "palette slot 0 holds a non-canonical Partial"},
      {"index past palette", parts_with({{u1, 2048}, {u2, 2048}}, 2, {0, 1, 0, 1, 0, 3}),
       PaletteError::index_out_of_range(5, 3, 2), "block 5 indexes palette slot 3, but the palette has 2 entries"},
      {"index to free", parts_with({{u1, 4000}, {u2, 0}}, 1, {0, 0, 0, 0, 0, 0, 0, 1}),
       PaletteError::index_to_free_slot(7, 1), "block 7 indexes palette slot 1, which has no references"},
      {"refs", parts_with({{u1, 4095}}, 0, {0}), PaletteError::refcount_mismatch(0, 4095, 4096),
       "palette slot 0 claims 4095 references but 4096 blocks use it"},
      {"refs of second", parts_with({{u1, 2048}, {u2, 2049}}, 1, {0, 1}),
       PaletteError::refcount_mismatch(1, 2049, 2048), "palette slot 1 claims 2049 references but 2048 blocks use it"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = Chunk::from_parts(kPos, k.parts);
    ASSERT_FALSE(r.ok());
    // The whole error value is compared, including the numbers it carries, so reporting the right
    // kind for the wrong slot fails too.
    EXPECT_EQ(r.error(), k.error);
    EXPECT_EQ(r.error().message(), k.text);
  }
}

TEST(ChunkFromParts, CountsBlocksAtEveryWidth) {
  // Blocks are counted by a different path for different widths: each gets
  // a chunk that must be accepted exactly, and the three ways its indices
  // can disagree with the palette.
  for (uint8_t width = 1; width <= kMaxPackedWidth; ++width) {
    SCOPED_TRACE("width " + std::to_string(width));
    // One value short of what the width holds, so that value is out of range.
    const size_t n = std::min<size_t>(size_t{1} << width, kBlocksPerChunk) - 1 + (width == 1);
    std::vector<uint16_t> slots(kBlocksPerChunk, 0);
    // The first 300 blocks all name slot 0 and the others are scattered. At 4095 slots there are
    // fewer scattered blocks than slots, so some slots end up free and from_parts has to accept
    // them as well.
    for (uint32_t b = 300; b < kBlocksPerChunk; ++b) slots[b] = static_cast<uint16_t>((b * 7919u + b / 3) % n);
    ChunkParts good;
    good.width = width;
    for (size_t s = 0; s < n; ++s) good.palette.push_back(StoredSlot{SlotState::uniform(static_cast<MaterialId>(s + 1)), 0});
    for (uint16_t s : slots) ++good.palette[s].refs;
    BitPacked packed = BitPacked::pack(slots, width);
    good.words.assign(packed.words().begin(), packed.words().end());

    auto accepted = Chunk::from_parts(kPos, good);
    ASSERT_TRUE(accepted.ok()) << accepted.error().message();
    EXPECT_EQ(accepted->parts(), good);

    const uint32_t odd_block = 1000;
    const uint16_t odd_slot = slots[odd_block];
    std::vector<std::pair<ChunkParts, PaletteError>> broken;
    if (n < (size_t{1} << width)) {
      std::vector<uint16_t> past = slots;
      past[odd_block] = static_cast<uint16_t>(n);
      ChunkParts p = good;
      // Block 1000 no longer uses its slot, so the count drops with it. That leaves the stray
      // index as the only fault.
      --p.palette[odd_slot].refs;
      BitPacked w = BitPacked::pack(past, width);
      p.words.assign(w.words().begin(), w.words().end());
      broken.emplace_back(p, PaletteError::index_out_of_range(odd_block, n, n));
    }
    {
      ChunkParts p = good;
      ++p.palette[odd_slot].refs;
      broken.emplace_back(p, PaletteError::refcount_mismatch(odd_slot, good.palette[odd_slot].refs + 1,
                                                              good.palette[odd_slot].refs));
    }
    {
      ChunkParts p = good;
      p.palette[odd_slot].refs = 0;
      // The error names the first block that uses the freed slot, which may come before block
      // 1000.
      const auto first = static_cast<size_t>(std::find(slots.begin(), slots.end(), odd_slot) - slots.begin());
      broken.emplace_back(p, PaletteError::index_to_free_slot(first, odd_slot));
    }
    for (const auto& [parts, error] : broken) {
      auto r = Chunk::from_parts(kPos, parts);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), error) << r.error().message();
    }
  }
}

// The outer message stays general, and the chained cause holds the numbers. An error with no cause
// prints a single line.
TEST(ChunkFromParts, MalformedIndicesCarryTheirCause) {
  ChunkParts p = parts_with({{SlotState::uniform(1), 2048}, {SlotState::uniform(2), 2048}}, 2, {0, 1});
  p.words.pop_back();
  auto r = Chunk::from_parts(kPos, p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_error().to_string(),
            "packed block indices are malformed\n  caused by: expected 128 packed words, found 127");
  EXPECT_EQ(PaletteError::empty_palette().to_error().to_string(), "chunk palette is empty");
}

TEST(ChunkFromParts, AcceptsFreeSlotsAndStaleData) {
  // Slot 1 is free, sits between live slots and holds a state that would be
  // refused if it were live; mixed slot 1 is free with stale cells.
  const BlockCells mix = cells_of({{0, 4}, {1, 5}});
  // Four slots would fit 2 bits, but width 4 is kept as stored. Slot 3 names mixed slot 9 in a
  // table of two, which is tolerated only because the slot has no references.
  ChunkParts p = parts_with({{SlotState::uniform(1), 2048},
                             {SlotState::partial(0, 0), 0},
                             {SlotState::mixed_slot(0), 2048},
                             {SlotState::mixed_slot(9), 0}},
                            4, {0, 2}, {mix, cells_of({{3, 3}})}, {1});
  auto r = Chunk::from_parts(kPos, p);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Chunk c = std::move(r).value();
  EXPECT_EQ(c.parts(), p);  // nothing narrowed or dropped
  EXPECT_EQ(c.indices().width(), 4);
  EXPECT_EQ(std::vector<uint16_t>(c.free_slots().begin(), c.free_slots().end()), (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(c.live_slots(), 2u);
  EXPECT_EQ(c.block_cells({1, 0, 0}), mix);
  EXPECT_EQ(invariant_violation(c), "");
  // The highest free slot is reused first, and the free mixed slot with it.
  c.set_block({0, 0, 0}, BlockState::mixed(cells_of({{7, 7}, {8, 8}})));
  EXPECT_EQ(c.indices().get(0), 3u);
  EXPECT_EQ(c.palette()[3].state, SlotState::mixed_slot(1));
  EXPECT_EQ(invariant_violation(c), "");

  auto one = Chunk::from_parts(kPos, parts_with({{SlotState::uniform(1), 4096}}, 0, {0}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->block_state(LocalBlockPos{3, 3, 3}), BlockStateRef::uniform(1));
}

TEST(ChunkFromParts, RepeatedStoredStatesResolveToTheLowestSlot) {
  // Stored data may hold one state in two live slots; writes then use the
  // lowest-numbered one, short palettes and long (indexed) ones alike.
  for (uint16_t len : {8, 200}) {
    SCOPED_TRACE(len);
    const uint16_t low = 3, high = static_cast<uint16_t>(len - 2);
    std::vector<uint16_t> all(kBlocksPerChunk);
    std::vector<StoredSlot> palette(len);
    // Materials start at 100, so neither the repeated state 5 nor the later filler 7 matches
    // another stored slot.
    for (uint16_t i = 0; i < len; ++i) palette[i].state = SlotState::uniform(static_cast<MaterialId>(100 + i));
    palette[low].state = palette[high].state = SlotState::uniform(5);
    for (size_t b = 0; b < all.size(); ++b) {
      all[b] = static_cast<uint16_t>(b % len);
      ++palette[all[b]].refs;
    }
    ChunkParts p;
    p.palette = palette;
    p.width = 8;
    BitPacked packed = BitPacked::pack(all, 8);
    p.words.assign(packed.words().begin(), packed.words().end());
    auto r = Chunk::from_parts(kPos, p);
    ASSERT_TRUE(r.ok()) << r.error().message();
    Chunk c = std::move(r).value();

    c.set_block(local_block_at(0), BlockState::uniform(5));
    EXPECT_EQ(c.indices().get(0), low);
    // Free the low slot; the high one still holds the state.
    for (uint32_t b = 0; b < kBlocksPerChunk; ++b) {
      if (c.indices().get(b) == low) c.set_block(local_block_at(b), BlockState::uniform(7));
    }
    const size_t palette_len = c.palette().size();
    c.set_block(local_block_at(1), BlockState::uniform(5));
    // Block `high` still names the high slot, whatever compaction renumbered.
    EXPECT_EQ(c.indices().get(1), c.indices().get(high));
    EXPECT_EQ(c.palette().size(), palette_len);  // no third slot for the same state
    EXPECT_EQ(c.block_state(local_block_at(1)), BlockStateRef::uniform(5));
  }
}

// Ascending order matters because slots are taken from the back: a freshly loaded chunk reuses its
// highest free slot first.
TEST(ChunkFromParts, FreePaletteSlotsAscend) {
  std::vector<StoredSlot> palette = {
      {SlotState::uniform(1), 0}, {SlotState::uniform(2), 5}, {SlotState::uniform(3), 0}, {SlotState::uniform(4), 0}};
  EXPECT_EQ(chunk::free_palette_slots(palette), (std::vector<uint16_t>{0, 2, 3}));
}

TEST(ChunkFromParts, DuplicateStoredCellSetsNeverShareASlotAfterCompaction) {
  // Two mixed slots with equal cells, each named by its own live slot. Compaction
  // interns both cell sets; merging them would let freeing one slot release
  // cells the other still shows.
  const BlockCells mix = cells_of({{0, 4}, {1, 5}});
  // The even blocks would give slot 1's neighbour at 0 a count of 2048, but blocks 0 and 2 move to
  // the two mixed slots, which leaves 2046. The words packed by parts_with are replaced below to
  // match.
  ChunkParts p = parts_with({{SlotState::uniform(1), 2046},
                             {SlotState::mixed_slot(0), 1},
                             {SlotState::mixed_slot(1), 1},
                             {SlotState::uniform(2), 2048}},
                            2, {0, 3}, {mix, mix});
  std::vector<uint16_t> all(kBlocksPerChunk);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i % 2 == 0 ? 0 : 3);
  all[0] = 1;
  all[2] = 2;
  BitPacked packed = BitPacked::pack(all, 2);
  p.words.assign(packed.words().begin(), packed.words().end());
  auto r = Chunk::from_parts(kPos, p);
  ASSERT_TRUE(r.ok()) << r.error().message();
  Chunk c = std::move(r).value();
  c.compact();
  EXPECT_EQ(invariant_violation(c), "");
  // Releases the cells of block 0, and the next write brings in a different cell set that may
  // reuse the room. Had the two equal sets been merged, block 2 would now show the wrong cells.
  c.set_block(local_block_at(0), BlockState::uniform(9));
  c.set_block(local_block_at(4), BlockState::mixed(cells_of({{0, 6}, {1, 7}})));
  EXPECT_EQ(c.block_cells(local_block_at(2)), mix);
  EXPECT_EQ(invariant_violation(c), "");
}

TEST(ChunkFromParts, FullStoredMixedTableDoesNotStopWrites) {
  // 65536 mixed slots, none free: only stored data gets here. A new cell set
  // must still find room.
  const BlockCells mix = cells_of({{0, 4}, {1, 5}});
  ChunkParts p = parts_with({{SlotState::uniform(1), 4095}, {SlotState::mixed_slot(65535), 1}}, 1, {0});
  std::vector<uint16_t> all(kBlocksPerChunk, 0);
  all[10] = 1;
  BitPacked packed = BitPacked::pack(all, 1);
  p.words.assign(packed.words().begin(), packed.words().end());
  p.mixed_cells.assign(65536, BlockCells{});
  // Each filler set gets its own first cell, so the table is full of different entries. No palette
  // slot names them and the free list does not mention them either.
  for (size_t i = 0; i < p.mixed_cells.size(); ++i) p.mixed_cells[i][0] = static_cast<MaterialId>(i);
  p.mixed_cells[65535] = mix;
  auto r = Chunk::from_parts(kPos, std::move(p));
  ASSERT_TRUE(r.ok()) << r.error().message();
  Chunk c = std::move(r).value();
  BlockCells fresh = cells_of({{0, 6}, {1, 7}});
  EXPECT_EQ(catch_panic([&] { c.set_block({0, 0, 0}, BlockState::mixed(fresh)); }), std::nullopt);
  EXPECT_EQ(c.block_cells({0, 0, 0}), fresh);
  EXPECT_EQ(c.block_cells(local_block_at(10)), mix);
  // Room can only come from dropping entries nobody names: the table goes from 65536 slots to at
  // most the two cell sets still shown.
  EXPECT_LE(c.mixed().cells().size(), 2u);
  EXPECT_EQ(invariant_violation(c), "");
}

}  // namespace
}  // namespace varnok
