/*
 * Paints a chunk with the materials of threshold bands: a block or cell takes the highest band its
 * density value is strictly above, and keeps its material when it is above none. Both fills first
 * try to settle the chunk from the density's bounds and sample only if that fails. They rely on
 * the list check_palette returns, which is ascending, not empty, free of NaN and within the size
 * limit.
 */
#include <cmath>

#include "core/detgen/fill_density.h"
#include "core/text.h"

namespace varnok {

namespace {

// The band of a value: the highest threshold it is strictly above; -1 for
// none (at or under the lowest threshold, or NaN).
int band_of(std::span<const PaletteBand> bands, float v) {
  // Walking down from the last band works only on an ascending list: with thresholds 0, 2 and 5, a
  // value of 3 stops at index 1.
  for (size_t l = bands.size(); l-- > 0;)
    if (bands[l].above < v) return int(l);
  return -1;
}

// Shared by both resolutions: true when the bounds decide the whole chunk
// (nothing to do, or one band everywhere).
bool decided_by_bounds(ChunkBuffer& buffer, std::span<const PaletteBand> bands, float low, float high) {
  if (bands.front().above >= high) return true;
  const int lo = band_of(bands, low), hi = band_of(bands, high);
  // Because thresholds ascend, a band shared by both bounds holds for every value between them.
  // With thresholds 0 and 2, bounds of 0.5 and 1.8 fill the chunk, while -0.5 and 1.8 need
  // sampling.
  if (lo >= 0 && lo == hi) {
    buffer.fill_all(bands[size_t(lo)].material);
    return true;
  }
  return false;
}

}  // namespace

std::string PaletteBandError::message() const {
  switch (kind) {
    case Kind::NoBand:
      return "a palette needs at least one band";
    case Kind::TooMany:
      return "a palette may hold at most " + std::to_string(kMaxBands) + " bands, not " + std::to_string(count);
    case Kind::NotANumber:
      return "a palette threshold is not a number";
    case Kind::SharedThreshold:
      return "two palette bands share the threshold " + format_f32(threshold);
  }
  return "unknown palette error";
}

Result<std::vector<PaletteBand>, PaletteBandError> check_palette(std::vector<PaletteBand> bands) {
  using K = PaletteBandError::Kind;
  if (bands.empty()) return PaletteBandError{K::NoBand};
  if (bands.size() > PaletteBandError::kMaxBands) return PaletteBandError{K::TooMany, bands.size()};
  // NaN has to be turned away before the sort, since it compares false with everything and would
  // leave the order meaningless.
  for (const PaletteBand& b : bands)
    if (std::isnan(b.above)) return PaletteBandError{K::NotANumber};
  for (size_t i = 1; i < bands.size(); ++i)
    for (size_t j = i; j > 0 && bands[j - 1].above > bands[j].above; --j) std::swap(bands[j - 1], bands[j]);
  // After the sort equal thresholds sit side by side, so comparing neighbours finds them; 0 and -0
  // count as equal.
  for (size_t i = 1; i < bands.size(); ++i)
    if (bands[i - 1].above == bands[i].above) return PaletteBandError{K::SharedThreshold, 0, bands[i - 1].above};
  return bands;
}

Result<void, GenError> fill_palette_blocks(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                           std::span<const PaletteBand> bands) {
  const SampleGrid grid = block_lattice(buffer.pos());
  const auto [low, high] = density.bounds(seed, grid);
  if (decided_by_bounds(buffer, bands, low, high)) return {};
  std::vector<float> samples(4096);
  DensityScratch scratch;
  if (auto r = density.evaluate_grid(seed, grid, samples, scratch); !r.ok()) return r;
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const int l = band_of(bands, samples[size_t(x + 16 * y + 256 * z)]);
        if (l >= 0) buffer.set_block({x, y, z}, bands[size_t(l)].material);
      }
  return {};
}

Result<void, GenError> fill_palette_cells(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                          std::span<const PaletteBand> bands, FillDetail detail) {
  const SampleGrid grid = margin_lattice(buffer.pos());
  const auto [low, high] = density.bounds(seed, grid);
  if (decided_by_bounds(buffer, bands, low, high)) return {};
  std::vector<float> m(5832);
  DensityScratch scratch;
  if (auto r = density.evaluate_grid(seed, grid, m, scratch); !r.ok()) return r;
  std::array<float, 27> values{};
  std::array<bool, PaletteBandError::kMaxBands> crosses{};
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const LocalBlockPos b{x, y, z};
        const size_t own = size_t(x + 1) + 18 * size_t(y + 1) + 324 * size_t(z + 1);
        const float o = m[own];
        bool any = false;
        for (size_t l = 0; l < bands.size(); ++l) {
          const float t = bands[l].above;
          // The array is reused from block to block, so each flag starts false and is set only
          // when a face neighbour lies across that threshold.
          crosses[l] = false;
          for (size_t n : {own - 1, own + 1, own - 18, own + 18, own - 324, own + 324})
            if ((m[n] > t) != (o > t)) crosses[l] = true;
          any = any || crosses[l];
        }
        if (!any) {
          const int l = band_of(bands, o);
          if (l >= 0) buffer.set_block(b, bands[size_t(l)].material);
          continue;
        }
        // An error here ends the fill with earlier blocks already written.
        if (auto r = block_cell_values(density, seed, detail, buffer.pos(), b, m, scratch, values); !r.ok()) return r;
        BlockCells cells = buffer.block_cells(b);
        for (size_t c = 0; c < 27; ++c) {
          for (size_t l = bands.size(); l-- > 0;) {
            // A threshold no face neighbour crosses is tested against the block's own sample, so
            // cell values cannot cut the block there. With thresholds 0 and 2, an own sample of 1
            // and a neighbour at -1, a cell value of 2.3 still takes the first band, and -0.4
            // keeps its material.
            const float v = crosses[l] ? values[c] : o;
            if (v > bands[l].above) {
              cells[c] = bands[l].material;
              break;
            }
          }
        }
        buffer.set_block_cells(b, cells);
      }
  return {};
}

}  // namespace varnok
