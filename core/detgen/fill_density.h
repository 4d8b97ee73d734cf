// Turning density fields into terrain in the generation buffer: every place a
// field is positive takes a material (or a palette band's material), every
// other place keeps what it holds, so fills layer in the order they are called.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/gen_error.h"
#include "core/error.h"

namespace varnok {

// The resolution of a density-driven fill.
enum class FillDetail : uint8_t { Block, Smooth, Sampled };

// 16×16×16 samples at the chunk's block corners, x + 16y + 256z.
SampleGrid block_lattice(ChunkPos pos);
// 18×18×18 block corners from one block beyond each face, i + 18j + 324k;
// block (x, y, z)'s own corner is (x + 1, y + 1, z + 1).
SampleGrid margin_lattice(ChunkPos pos);
// 3×3×3 cell corners of one block, step one third.
SampleGrid cell_lattice(ChunkPos pos, LocalBlockPos block);

// The 27 cell-centre values (p + 3q + 9r) of the block whose minimum corner is
// margin sample (i, j, k), trilinear between its eight corner samples.
void interpolate_cells(std::span<const float> margin, uint32_t i, uint32_t j, uint32_t k,
                       std::array<float, 27>& out);

// The 27 cell values of block `b` at cell resolution: evaluated afresh for
// Sampled, interpolated from the margin lattice `margin` for Smooth.
Result<void, GenError> block_cell_values(const Density& density, uint64_t seed, FillDetail detail, ChunkPos pos,
                                         LocalBlockPos b, std::span<const float> margin, DensityScratch& scratch,
                                         std::array<float, 27>& out);

Result<void, GenError> fill_density_blocks(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                           MaterialId material);
// Smooth or Sampled: only blocks the surface crosses are resolved to cells.
Result<void, GenError> fill_density_cells(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                          MaterialId material, FillDetail detail);

struct PaletteBand {
  float above = 0.0f;
  MaterialId material = 0;
};

struct PaletteBandError {
  enum class Kind : uint8_t { NoBand, TooMany, NotANumber, SharedThreshold };
  static constexpr size_t kMaxBands = 16;
  Kind kind = Kind::NoBand;
  size_t count = 0;        // TooMany
  float threshold = 0.0f;  // SharedThreshold
  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const PaletteBandError&, const PaletteBandError&) = default;
};

// Checks the count and the thresholds and sorts the bands by ascending
// threshold (stably); refuses a shared threshold.
Result<std::vector<PaletteBand>, PaletteBandError> check_palette(std::vector<PaletteBand> bands);

// `bands` as check_palette returns them.
Result<void, GenError> fill_palette_blocks(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                           std::span<const PaletteBand> bands);
Result<void, GenError> fill_palette_cells(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                          std::span<const PaletteBand> bands, FillDetail detail);

}  // namespace varnok
