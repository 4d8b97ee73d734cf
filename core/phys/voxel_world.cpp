/*
 * Answers questions about cells and blocks from a chunk map and builds the collision queries on
 * those answers. Cell and fluid lookups turn base-relative coordinates into world ones and share a
 * one-chunk cache; a cell lookup in a chunk that is not held also marks the view and lists the
 * chunk. The support and sweep queries go through cell_at, so their reads can be logged and
 * replayed later by answers_as. The walker test stands apart: it asks the chunk map directly and
 * leaves no trace in a view.
 */
#include "core/phys/voxel_world.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/chunk.h"
#include "core/fluid.h"
#include "core/text.h"

namespace varnok {

namespace {

// base * scale + rel, wrapping like every world coordinate far outside the
// playable world.
int32_t offset_axis(int32_t base, int32_t scale, int32_t rel) {
  // Unsigned arithmetic wraps, where a signed overflow would be undefined behaviour.
  return static_cast<int32_t>(static_cast<uint32_t>(base) * static_cast<uint32_t>(scale) + static_cast<uint32_t>(rel));
}

}  // namespace

VoxelWorld::VoxelWorld(const ChunkMap* chunks, std::span<const MaterialId> passable,
                       std::span<const MaterialFriction> friction, const FluidLayers* fluid, ChunkPos base)
    : chunks_(chunks), passable_(passable), friction_(friction), fluid_(fluid), base_(base) {}

const Chunk* VoxelWorld::chunk_at(ChunkPos pos) const {
  // Only held chunks are cached, so an absent one is looked up again each time. The kept pointer
  // relies on the map not changing while the view is in use.
  if (cached_chunk_ != nullptr && cached_pos_ == pos) return cached_chunk_;
  const Chunk* chunk = chunks_ != nullptr ? chunks_->find_chunk(pos) : nullptr;
  if (chunk != nullptr) {
    cached_pos_ = pos;
    cached_chunk_ = chunk;
  }
  return chunk;
}

void VoxelWorld::record_absent(ChunkPos pos) {
  // Set before the list is consulted, so a repeated chunk or a full list still raises the flag.
  touched_absent_ = true;
  const auto listed = missing();
  if (missing_count_ < kMaxMissing && std::find(listed.begin(), listed.end(), pos) == listed.end()) {
    missing_[missing_count_++] = pos;
  }
}

CellLookup VoxelWorld::cell_at(int32_t x, int32_t y, int32_t z) {
  const CellPos cell{offset_axis(base_.x, kChunkCells, x), offset_axis(base_.y, kChunkCells, y),
                     offset_axis(base_.z, kChunkCells, z)};
  const ChunkPos pos = chunk_of(cell);
  const Chunk* chunk = chunk_at(pos);
  CellLookup out;
  if (chunk == nullptr) {
    record_absent(pos);
  } else if (const std::optional<MaterialId> material = chunk->cell_material(cell)) {
    out = {true, *material};
  }
  // Else a map entry holding another chunk: solid, like an absent one.
  if (log_ != nullptr) log_->push_back({ViewRead::Kind::Cell, out.found, out.material, x, y, z});
  return out;
}

bool VoxelWorld::answers_as(std::span<const ViewRead> reads) {
  // Replaying goes through the logging lookups. Detaching the log keeps the replay out of it, and
  // keeps `reads` valid when it spans that same vector, which an append could reallocate.
  std::vector<ViewRead>* const log = std::exchange(log_, nullptr);
  bool same = true;
  for (const ViewRead& r : reads) {
    if (r.kind == ViewRead::Kind::Cell) {
      const CellLookup now = cell_at(r.x, r.y, r.z);
      same = now.found == r.found && now.material == r.value;
    } else {
      same = fluid_at(r.x, r.y, r.z) == r.value;
    }
    if (!same) break;
  }
  log_ = log;
  // The flag is not cleared here, so an absent chunk met before this call also gives false, even
  // when every read matches.
  return same && !touched_absent_;
}

uint16_t VoxelWorld::fluid_at(int32_t bx, int32_t by, int32_t bz) const {
  const uint16_t word = fluid_word(bx, by, bz);
  // Dry answers are logged too, so a replay notices a block that has become wet since.
  if (log_ != nullptr) log_->push_back({ViewRead::Kind::Fluid, true, word, bx, by, bz});
  return word;
}

uint16_t VoxelWorld::fluid_word(int32_t bx, int32_t by, int32_t bz) const {
  if (fluid_ == nullptr) return 0;
  const BlockPos block{offset_axis(base_.x, kChunkBlocks, bx), offset_axis(base_.y, kChunkBlocks, by),
                       offset_axis(base_.z, kChunkBlocks, bz)};
  const ChunkPos pos = chunk_of(block);
  // A layer counts only with its chunk held. Asking chunk_at directly leaves the touched flag and
  // the missing list alone.
  if (chunk_at(pos) == nullptr) return 0;
  const FluidLayer* layer = fluid_->find_layer(pos);
  if (layer == nullptr) return 0;
  const LocalBlockPos local = local_block_of(block);
  return layer->get(local.x, local.y, local.z).bits;
}

bool VoxelWorld::body_passes(MaterialId material) const {
  // The list is short; a straight scan beats a search.
  return material == kAir || std::find(passable_.begin(), passable_.end(), material) != passable_.end();
}

namespace phys {

int32_t floor_cell(float v) {
  const int32_t truncated = saturating_cast<int32_t>(v);
  // Truncation rounds toward zero, so negative fractions need one less: -0.5 truncates to 0, which
  // is above it, and gives -1. The smallest i32 is left out because subtracting from it would
  // overflow.
  if (truncated != std::numeric_limits<int32_t>::min() && static_cast<double>(truncated) > v) return truncated - 1;
  return truncated;
}

bool body_blocked(VoxelWorld& world, int32_t x, int32_t y, int32_t z) {
  const CellLookup cell = world.cell_at(x, y, z);
  return !cell.found || !world.body_passes(cell.material);
}

bool ray_cell_blocked(VoxelWorld& world, int32_t x, int32_t y, int32_t z) {
  const CellLookup cell = world.cell_at(x, y, z);
  return !cell.found || cell.material != kAir;
}

bool layer_blocked(VoxelWorld& world, int axis, int32_t layer, CellRange a, CellRange b) {
  if (a.lo > a.hi || b.lo > b.hi) return false;
  // 64-bit counters: a range may end at the largest i32.
  for (int64_t i = a.lo; i <= a.hi; ++i) {
    for (int64_t j = b.lo; j <= b.hi; ++j) {
      const auto u = static_cast<int32_t>(i);
      const auto v = static_cast<int32_t>(j);
      const bool blocked = axis == 0   ? body_blocked(world, layer, u, v)
                           : axis == 1 ? body_blocked(world, u, layer, v)
                                       : body_blocked(world, u, v, layer);
      // Stopping at the first hit leaves the remaining cells unread, so they reach neither the log
      // nor the missing list.
      if (blocked) return true;
    }
  }
  return false;
}

bool has_support(VoxelWorld& world, const Vec3& pos, float width) {
  // The probe is twice the face gap, so a body that a sweep stopped just above a floor still finds
  // it: feet at 3 + 1/1024 probe 3 - 1/1024, which is layer 2.
  const int32_t layer = floor_cell(pos[1] - kSupportProbe);
  const float half = width / 2;
  // The gap keeps an edge lying exactly on a face out of the next cell: an upper edge at 3.0 ends
  // in cell 2.
  const CellRange xs{floor_cell(pos[0] - half), floor_cell(pos[0] + half - kFaceGap)};
  const CellRange zs{floor_cell(pos[2] - half), floor_cell(pos[2] + half - kFaceGap)};
  if (xs.lo > xs.hi || zs.lo > zs.hi) return false;
  for (int64_t z = zs.lo; z <= zs.hi; ++z) {
    for (int64_t x = xs.lo; x <= xs.hi; ++x) {
      if (body_blocked(world, static_cast<int32_t>(x), layer, static_cast<int32_t>(z))) return true;
    }
  }
  return false;
}

SweepResult sweep_axis(VoxelWorld& world, const Box& box, int axis, float distance) {
  if (distance == 0) return {false, 0};
  // The two other axes in ascending order, as layer_blocked expects them: y and z for axis 0, x
  // and z for axis 1, x and y for axis 2.
  const int first = axis == 0 ? 1 : 0;
  const int second = axis == 2 ? 1 : 2;
  const CellRange a{floor_cell(box.min[first]), floor_cell(box.max[first] - kFaceGap)};
  const CellRange b{floor_cell(box.min[second]), floor_cell(box.max[second] - kFaceGap)};
  // A box with no cross-section meets nothing, however far it goes.
  if (a.lo > a.hi || b.lo > b.hi) return {false, distance};

  const float lead_max = box.max[axis];
  const float lead_min = box.min[axis];
  if (distance > 0) {
    // Starts one layer past the leading face, so cells the box already overlaps do not hold it.
    // With the face at 2.5 and a distance of 2, layers 3 and 4 are tested; if 4 blocks, the travel
    // is 4 - 2.5 - 1/1024.
    const int64_t from = int64_t{floor_cell(lead_max - kFaceGap)} + 1;
    const int64_t to = floor_cell(lead_max + distance - kFaceGap);
    for (int64_t layer = from; layer <= to; ++layer) {
      if (layer_blocked(world, axis, static_cast<int32_t>(layer), a, b)) {
        // A face already closer than the gap would give a negative travel; the clamp makes it 0
        // instead of pushing the box back.
        return {true, std::max(0.0f, static_cast<float>(layer) - lead_max - kFaceGap)};
      }
    }
  } else if (distance < 0) {
    const int64_t from = int64_t{floor_cell(lead_min)} - 1;
    const int64_t to = floor_cell(lead_min + distance);
    for (int64_t layer = from; layer >= to; --layer) {
      if (layer_blocked(world, axis, static_cast<int32_t>(layer), a, b)) {
        // The near face of a layer below is its top, layer + 1. From 5 down onto a blocked layer 2
        // the travel is 3 - 5 + 1/1024, and the clamp keeps it from turning positive.
        return {true, std::min(0.0f, static_cast<float>(layer + 1) - lead_min + kFaceGap)};
      }
    }
  }
  return {false, distance};
}

}  // namespace phys

namespace path {

bool block_open(const ChunkMap* chunks, std::span<const MaterialId> passable, BlockPos block) {
  if (chunks == nullptr) return false;
  const Chunk* chunk = chunks->find_chunk(chunk_of(block));
  if (chunk == nullptr) return false;
  const std::optional<BlockStateRef> state = chunk->block_at(block);
  if (!state) return false;
  const auto free = [&](MaterialId m) {
    return m == kAir || std::binary_search(passable.begin(), passable.end(), m);
  };
  // The nine cells with y = 0: indices 0-2, 9-11 and 18-20.
  constexpr uint32_t kBottomLayer = 0x1C0E07;
  switch (state->kind) {
    case BlockKind::Uniform:
      return free(state->material);
    case BlockKind::Partial:
      // A material that is not free still leaves the block open when the mask has no bit in the
      // bottom layer: mask 0x38 holds only cells 3 to 5, so it passes.
      return free(state->material) || (state->mask & kBottomLayer) == 0;
    case BlockKind::Mixed:
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        if ((kBottomLayer >> i & 1) && !free((*state->cells)[i])) return false;
      }
      return true;
  }
  return false;
}

}  // namespace path

}  // namespace varnok
