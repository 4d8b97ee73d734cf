/*
 * Replaces material underground in layers picked by a block's category code and its depth. The
 * bounds of both fields, and then the sampled codes, can end the fill early. Otherwise each block
 * is compared with its six face neighbours on a lattice 18 samples wide, and takes either one
 * material from its own sample or, where a neighbour differs, a material per cell.
 */
#include "core/detgen/fill_layers.h"

#include <array>
#include <cmath>
#include <vector>

#include "core/detgen/fill_density.h"
#include "core/text.h"

namespace varnok {

namespace {

bool takes_every_code(std::span<const StrataLayer> layers) {
  for (const StrataLayer& l : layers)
    if (l.code == StrataLayer::kEveryCode) return true;
  return false;
}

bool names_code(std::span<const StrataLayer> layers, int32_t k) {
  for (const StrataLayer& l : layers)
    if (l.code == k) return true;
  return false;
}

// Null means no layer claims the depth. A NaN depth matches nothing, because both comparisons
// fail.
const StrataLayer* matching(std::span<const StrataLayer> layers, int32_t k, float d) {
  for (const StrataLayer& l : layers)
    if ((l.code == StrataLayer::kEveryCode || l.code == k) && d >= l.from && d < l.to) return &l;
  return nullptr;
}

}  // namespace

int32_t strata_code(float sample) {
  // Adding a half before the floor sends ties upward: -0.5 becomes 0, while -0.51 becomes about
  // -0.01 and so -1.
  const float v = sample + 0.5f;
  if (std::isnan(v)) return 0;
  return saturating_cast<int32_t>(std::floor(static_cast<double>(v)));
}

Result<void, GenError> fill_layers(ChunkBuffer& buffer, const Density& depth, const Density& code, uint64_t seed,
                                   std::span<const StrataLayer> layers) {
  float max_to = 0.0f;
  for (const StrataLayer& l : layers)
    if (l.to > max_to) max_to = l.to;  // NaN never compares greater

  const SampleGrid grid = margin_lattice(buffer.pos());
  const auto [dlow, dhigh] = depth.bounds(seed, grid);
  // Only depths above 0 are filled, and from the largest `to` onward no layer is left, so either
  // bound can settle the chunk.
  if (dhigh <= 0.0f || dlow >= max_to) return {};

  const bool every = takes_every_code(layers);
  if (!every) {
    // The category is cheap and bounded first: a chunk whose codes no layer
    // names costs only this.
    const auto [clow, chigh] = code.bounds(seed, grid);
    const int32_t lo = strata_code(clow), hi = strata_code(chigh);
    if (lo > hi) return {};
    bool reachable = false;
    for (const StrataLayer& l : layers) reachable = reachable || (l.code >= lo && l.code <= hi);
    if (!reachable) return {};
  }

  std::vector<float> codes(5832), depths(5832);
  DensityScratch scratch;
  if (auto r = code.evaluate_grid(seed, grid, codes, scratch); !r.ok()) return r;
  if (!every) {
    bool named = false;
    // Margin samples are scanned as well. A code found only there lets the fill go on, but no
    // block then matches a layer.
    for (float c : codes) {
      if (names_code(layers, strata_code(c))) {
        named = true;
        break;
      }
    }
    if (!named) return {};
  }
  if (auto r = depth.evaluate_grid(seed, grid, depths, scratch); !r.ok()) return r;

  std::array<float, 27> cell_depths{};
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const LocalBlockPos b{x, y, z};
        const size_t own = size_t(x + 1) + 18 * size_t(y + 1) + 324 * size_t(z + 1);
        const int32_t k = strata_code(codes[own]);
        const float d = depths[own];
        bool uniform = true;
        for (size_t n : {own - 1, own + 1, own - 18, own + 18, own - 324, own + 324}) {
          // Depth 0 counts as outside, so a block of depth 1 under a neighbour of depth 0 goes on
          // to the cell path.
          if ((depths[n] > 0.0f) != (d > 0.0f) || strata_code(codes[n]) != k) {
            uniform = false;
            break;
          }
        }
        if (uniform) {
          if (d > 0.0f) {
            if (const StrataLayer* l = matching(layers, k, d)) buffer.set_block(b, l->material);
          }
          continue;
        }
        interpolate_cells(depths, uint32_t(x + 1), uint32_t(y + 1), uint32_t(z + 1), cell_depths);
        BlockCells cells = buffer.block_cells(b);
        bool claimed = false;
        for (size_t c = 0; c < 27; ++c) {
          if (!(cell_depths[c] > 0.0f)) continue;
          // Depth varies per cell here, but k remains the block's own code even when a differing
          // neighbour code led to this path.
          if (const StrataLayer* l = matching(layers, k, cell_depths[c])) {
            cells[c] = l->material;
            claimed = true;
          }
        }
        if (claimed) buffer.set_block_cells(b, cells);
      }
  return {};
}

}  // namespace varnok
