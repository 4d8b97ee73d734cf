#include "core/phys/swim.h"

#include <algorithm>

namespace varnok {

namespace {

struct Word {
  uint16_t amount;
  uint16_t fluid;
  bool wet() const { return amount != 0 && fluid != 0; }
};

Word read(uint16_t bits) { return {static_cast<uint16_t>(bits & 0x1F), static_cast<uint16_t>((bits >> 5) & 0xFF)}; }

// The height of the fluid in a wet block, in cells above its floor: the whole
// block under another wet block, else its amount spread over the block's area.
float surface_height(const VoxelWorld& world, int32_t bx, int32_t by, int32_t bz, Word word) {
  if (read(world.fluid_at(bx, by + 1, bz)).wet()) return 3.0f;
  return static_cast<float>(word.amount) / 9;
}

// The block of a position: its cell, floor-divided by 3.
int32_t block_of_position(float v) { return floor_div(phys::floor_cell(v), kBlockCells); }

float block_floor(int32_t b) { return static_cast<float>(int64_t{b} * kBlockCells); }

float overlap(float box_min, float box_max, float region_min, float region_max) {
  const float o = std::min(box_max, region_max) - std::max(box_min, region_min);
  return o > 0 ? o : 0.0f;
}

}  // namespace

namespace phys {

uint8_t fluid_id_at_point(VoxelWorld& world, const Vec3& point) {
  const int32_t bx = block_of_position(point[0]);
  const int32_t by = block_of_position(point[1]);
  const int32_t bz = block_of_position(point[2]);
  const Word word = read(world.fluid_at(bx, by, bz));
  if (!word.wet()) return 0;
  const float surface = block_floor(by) + surface_height(world, bx, by, bz, word);
  return point[1] < surface ? static_cast<uint8_t>(word.fluid) : 0;
}

}  // namespace phys

namespace swim {

float submerged_fraction(VoxelWorld& world, const Box& box) {
  const float volume = (box.max[0] - box.min[0]) * (box.max[1] - box.min[1]) * (box.max[2] - box.min[2]);
  if (!(volume > 0)) return 0;
  int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = block_of_position(box.min[a]);
    hi[a] = block_of_position(box.max[a] - phys::kFaceGap);
  }
  std::array<float, 16> per_fluid{};
  bool any = false;
  for (int64_t by = lo[1]; by <= hi[1]; ++by) {
    for (int64_t bz = lo[2]; bz <= hi[2]; ++bz) {
      for (int64_t bx = lo[0]; bx <= hi[0]; ++bx) {
        const auto x = static_cast<int32_t>(bx), y = static_cast<int32_t>(by), z = static_cast<int32_t>(bz);
        const Word word = read(world.fluid_at(x, y, z));
        // Fluid layers hold ids 1 to 15 only; anything else counts as dry.
        if (!word.wet() || word.fluid >= per_fluid.size()) continue;
        const float surface = surface_height(world, x, y, z, word);
        const float fx = block_floor(x), fy = block_floor(y), fz = block_floor(z);
        const float wet = overlap(box.min[0], box.max[0], fx, fx + 3) * overlap(box.min[1], box.max[1], fy, fy + surface) *
                          overlap(box.min[2], box.max[2], fz, fz + 3);
        if (wet > 0) {
          per_fluid[word.fluid] += wet;
          any = true;
        }
      }
    }
  }
  if (!any) return 0;
  float sum = 0;
  for (float share : per_fluid) sum += share;
  return sum >= volume ? 1.0f : sum / volume;
}

}  // namespace swim

}  // namespace varnok
