// Copying a box of the running world into a plan, which a mod can stamp
// elsewhere later. Only what the simulation holds is read: a box that reaches
// into a chunk that is not resident is refused rather than loaded.
#include <algorithm>
#include <array>
#include <limits>

#include "server/lease/world_lease.h"

namespace varnok {
namespace {

using CaptureError = script::PlanCaptureError;

// Longest side of a box in blocks, which also keeps sizes and offsets well within `uint16_t`.
constexpr int64_t kMaxSide = 64;
// Stands in for a material the registry has no name for, so such a block is still captured instead
// of failing the whole box.
constexpr std::string_view kUnnamed = "engine:unknown";

CaptureError error_of(CaptureError::Kind kind) {
  CaptureError e;
  e.kind = kind;
  return e;
}

CaptureError from_plan_error(const PlanError& e) {
  switch (e.kind) {
    case PlanError::Kind::TooManyCells: return error_of(CaptureError::Kind::TooManyBlocks);
    case PlanError::Kind::OutsideBox: return error_of(CaptureError::Kind::OutsideBox);
    case PlanError::Kind::PaletteFull: return error_of(CaptureError::Kind::PaletteFull);
  }
  // Reached only if `kind` holds none of the listed values.
  return error_of(CaptureError::Kind::OutsideBox);
}

}  // namespace

// All or nothing: the first block that cannot be read or added ends the capture with an error, and
// the partly filled plan is dropped.
Result<Plan, script::PlanCaptureError> WorldLease::capture_plan(const world::ServerWorld& world,
                                                                const MaterialRegistry& names,
                                                                std::string_view domain, BlockPos from, BlockPos to) {
  // The corners may come in any order and both belong to the box: x from 5 to 3 gives lo 3, hi 5
  // and a side of 3.
  const std::array<int32_t, 3> lo{std::min(from.x, to.x), std::min(from.y, to.y), std::min(from.z, to.z)};
  const std::array<int32_t, 3> hi{std::max(from.x, to.x), std::max(from.y, to.y), std::max(from.z, to.z)};
  std::array<uint16_t, 3> size{};
  for (int a = 0; a < 3; ++a) {
    // Worked out in 64 bits because corners at both ends of the `int32_t` range give a side of
    // 4294967296, too big even for the `uint32_t` it is reported in, hence the clamp below. The
    // first axis that is too long, in the order x, y, z, is the one named.
    const int64_t side = int64_t{hi[a]} - lo[a] + 1;
    if (side > kMaxSide) {
      CaptureError e = error_of(CaptureError::Kind::TooBig);
      e.axis = "xyz"[a];
      e.length = static_cast<uint32_t>(std::min<int64_t>(side, std::numeric_limits<uint32_t>::max()));
      return e;
    }
    size[a] = static_cast<uint16_t>(side);
  }

  Plan plan;
  plan.size_x = size[0];
  plan.size_y = size[1];
  plan.size_z = size[2];
  // Null for an unknown domain; the first block then fails as `NotLoaded`.
  const world::DomainChunks* chunks = world.find_domain(domain);
  const auto name_of = [&](MaterialId m) { return names.name_of(m).value_or(kUnnamed); };

  // Neighbouring blocks along x mostly share a chunk, so the lookup is repeated only when the
  // chunk position changes. The optional starts empty, which makes the first block always look its
  // chunk up.
  std::optional<ChunkPos> last_pos;
  const Chunk* chunk = nullptr;
  for (int32_t z = lo[2]; z <= hi[2]; ++z) {
    for (int32_t y = lo[1]; y <= hi[1]; ++y) {
      for (int32_t x = lo[0]; x <= hi[0]; ++x) {
        const BlockPos block{x, y, z};
        const ChunkPos at = chunk_of(block);
        if (last_pos != at) {
          last_pos = at;
          chunk = chunks == nullptr ? nullptr : chunks->find(at);
        }
        // A chunk that is absent and a chunk with no answer for this block end the same way, with
        // the world position of the block in the error.
        const std::optional<BlockStateRef> state = chunk == nullptr ? std::nullopt : chunk->block_at(block);
        if (!state) {
          CaptureError e = error_of(CaptureError::Kind::NotLoaded);
          e.pos = block;
          return e;
        }
        // Plan positions count from the low corner, so the box's lowest block is at 0, 0, 0.
        const auto px = static_cast<uint16_t>(x - lo[0]), py = static_cast<uint16_t>(y - lo[1]),
                   pz = static_cast<uint16_t>(z - lo[2]);
        const auto put = [&](MaterialId m, uint32_t mask) { return plan.set_cell(px, py, pz, name_of(m), mask); };
        // Stays as it is for air, which adds no entry to the plan.
        Result<void, PlanError> added;
        switch (state->kind) {
          case BlockKind::Uniform:
            if (state->material != kAir) added = put(state->material, kOccupancyFull);
            break;
          case BlockKind::Partial:
            // Bits outside the block's cells are dropped from the mask.
            if (state->material != kAir) added = put(state->material, state->mask & kOccupancyFull);
            break;
          case BlockKind::Mixed: {
            // One entry per material, in the order its first cell comes.
            std::array<MaterialId, kCellsPerBlock> order{};
            std::array<uint32_t, kCellsPerBlock> masks{};
            size_t distinct = 0;
            for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
              const MaterialId m = (*state->cells)[i];
              if (m == kAir) continue;
              size_t k = 0;
              while (k < distinct && order[k] != m) ++k;
              if (k == distinct) order[distinct++] = m;
              // Bit i stands for cell i. With material A in cells 0 and 2, B in cell 1 and air
              // elsewhere, `order` is A, B and the masks are 0b101 and 0b010.
              masks[k] |= 1u << i;
            }
            // Stops at the first failure, so a later success cannot overwrite the error.
            for (size_t k = 0; k < distinct && added.ok(); ++k) added = put(order[k], masks[k]);
            break;
          }
        }
        if (!added.ok()) return from_plan_error(added.error());
      }
    }
  }
  return plan;
}

}  // namespace varnok
