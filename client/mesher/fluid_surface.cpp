#include "client/mesher/fluid_surface.h"

#include <algorithm>

#include "client/mesher/formats.h"
#include "core/cells.h"

namespace varnok::client::mesher {

uint8_t surface_at(const FluidBox* box, int32_t x, int32_t z, int32_t by) {
  if (box == nullptr || !in_box(by)) return 48;
  // A vertex on a block boundary sits between the two blocks; one inside a block
  // pairs it with the neighbour on its nearer side.
  const int32_t bx0 = floor_div(x + 1, 3) - 1;
  const int32_t bz0 = floor_div(z + 1, 3) - 1;
  uint32_t sum = 0;
  uint32_t count = 0;
  for (int32_t bz = bz0; bz <= bz0 + 1; ++bz) {
    for (int32_t bx = bx0; bx <= bx0 + 1; ++bx) {
      if (!in_box(bx) || !in_box(bz)) continue;
      const size_t i = box_index(bx, by, bz);
      if (box->level[i] != 0) {
        sum += box->level[i];
        ++count;
      } else if (box->solid[i] == 0) {
        sum += 1;
        ++count;
      }
    }
  }
  return count == 0 ? 48 : static_cast<uint8_t>(sum / count);
}

uint32_t fluid_corner_word(const FluidBox* box, int32_t x, int32_t y, int32_t z) {
  const int32_t x0 = 3 * floor_div(x, 3);
  const int32_t z0 = 3 * floor_div(z, 3);
  const int32_t by = floor_div(y, 3);
  return (uint32_t{surface_at(box, x0, z0, by)} & 63) | (uint32_t{surface_at(box, x0 + 3, z0, by)} & 63) << 6 |
         (uint32_t{surface_at(box, x0, z0 + 3, by)} & 63) << 12 |
         (uint32_t{surface_at(box, x0 + 3, z0 + 3, by)} & 63) << 18;
}

int8_t flow_component(int32_t behind, int32_t ahead) {
  // A difference of 32 (two thirds of a block) is full flow.
  return static_cast<int8_t>(std::clamp(127 * (behind - ahead) / 32, -127, 127));
}

Flow flow_at(const FluidBox* box, int32_t x, int32_t z, int32_t row) {
  if (box == nullptr) return {};
  const int32_t bx = floor_div(x, 3);
  const int32_t by = floor_div(row, 3);
  const int32_t bz = floor_div(z, 3);
  auto level = [&](int32_t lx, int32_t lz) -> int32_t {
    if (!in_box(lx) || !in_box(by) || !in_box(lz)) return 0;
    return box->level[box_index(lx, by, lz)];
  };
  const int32_t minus_x = level(bx - 1, bz);
  const int32_t plus_x = x <= 47 ? level(bx + 1, bz) : 0;
  const int32_t minus_z = level(bx, bz - 1);
  const int32_t plus_z = z <= 47 ? level(bx, bz + 1) : 0;
  return {flow_component(minus_x, plus_x), flow_component(minus_z, plus_z)};
}

uint16_t surface_drop(int32_t row, int32_t surface) {
  // The vertex's height above the floor of its block row, in fine units.
  const int32_t height = floor_mod(row, 3) * static_cast<int32_t>(FINE) + static_cast<int32_t>(FINE);
  return static_cast<uint16_t>(std::max(height - surface, 0));
}

}  // namespace varnok::client::mesher
