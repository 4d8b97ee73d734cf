#include "core/detgen/fill_cover.h"

#include <algorithm>
#include <array>

#include "core/detgen/fill_density.h"

namespace varnok {

namespace {

constexpr size_t cell_index(uint32_t cx, uint32_t cy, uint32_t cz) { return cx + 3 * cy + 9 * cz; }

bool all_one_material(const ChunkBuffer& buffer) {
  const auto m = buffer.materials();
  return std::all_of(m.begin(), m.end(), [&](MaterialId v) { return v == m[0]; });
}

}  // namespace

Result<void, GenError> fill_cover(ChunkBuffer& buffer, MaterialId material, uint32_t cells, const Density* take,
                                  uint64_t seed) {
  // A chunk of plain sky or plain rock has no surface inside it.
  if (!buffer.is_expanded() && all_one_material(buffer)) return {};

  const auto passable = buffer.passable();
  auto is_ground = [&](MaterialId m) { return m != kAir && !std::binary_search(passable.begin(), passable.end(), m); };
  const bool tall = cells > 3;
  std::array<float, 27> take_values{};
  DensityScratch scratch;

  for (int32_t z = 0; z < 16; ++z)
    for (int32_t x = 0; x < 16; ++x) {
      // Per cell column: whether the top cell of the block below is ground
      // (the chunk's floor is not), and how much of a tall run is carried.
      std::array<bool, 9> ground_below{};
      std::array<uint32_t, 9> carried{};
      for (int32_t y = 0; y < 16; ++y) {
        const LocalBlockPos b{x, y, z};
        BlockCells block = buffer.block_cells(b);
        std::array<int, 9> start{};
        bool any_start = false;
        for (uint32_t cz = 0; cz < 3; ++cz)
          for (uint32_t cx = 0; cx < 3; ++cx) {
            const size_t col = cx + 3 * cz;
            start[col] = -1;
            for (uint32_t cy = 0; cy < 3; ++cy) {
              const bool below = cy == 0 ? ground_below[col] : is_ground(block[cell_index(cx, cy - 1, cz)]);
              if (block[cell_index(cx, cy, cz)] == kAir && below) {
                start[col] = int(cy);
                any_start = true;
                break;
              }
            }
            // Decided on the cells as read: cover written below is never ground.
            ground_below[col] = is_ground(block[cell_index(cx, 2, cz)]);
          }
        if (any_start && take != nullptr) {
          if (auto r = take->evaluate_grid(seed, cell_lattice(buffer.pos(), b), take_values, scratch); !r.ok())
            return r;
        }
        const bool carrying = std::any_of(carried.begin(), carried.end(), [](uint32_t n) { return n > 0; });
        if (!any_start && !carrying) continue;

        bool wrote = false;
        for (uint32_t cz = 0; cz < 3; ++cz)
          for (uint32_t cx = 0; cx < 3; ++cx) {
            const size_t col = cx + 3 * cz;
            const uint32_t n = carried[col];
            carried[col] = 0;
            if (n > 0) {
              uint32_t placed = 0;
              for (uint32_t cy = 0; cy < 3 && placed < n; ++cy) {
                MaterialId& cell = block[cell_index(cx, cy, cz)];
                if (cell != kAir) break;
                cell = material;
                ++placed;
                wrote = true;
              }
              if (placed == 3) carried[col] = n - 3;
            }
            if (start[col] < 0) continue;
            const uint32_t s = uint32_t(start[col]);
            if (take != nullptr && take_values[cell_index(cx, s, cz)] <= 0.0f) continue;
            uint32_t placed = 0;
            uint32_t cy = s;
            for (; cy < 3 && placed < cells; ++cy) {
              MaterialId& cell = block[cell_index(cx, cy, cz)];
              if (cell != kAir) break;
              cell = material;
              ++placed;
              wrote = true;
            }
            if (tall && cy == 3 && placed < cells) carried[col] = cells - (3 - s);
          }
        if (wrote) buffer.set_block_cells(b, block);
      }
      // Whatever is still carried above the top block belongs to a chunk that
      // does not exist yet and is dropped.
    }
  return {};
}

}  // namespace varnok
