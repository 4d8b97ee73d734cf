/*
 * Writes a material wherever a density is positive, at block or at cell resolution. Both fills
 * first bound the density over their lattice: a range at or below zero leaves the buffer alone,
 * one above zero fills the chunk whole, and the rest is sampled. The cell fill samples one block
 * beyond the chunk's faces, so that it can compare each block with its neighbours and resolve to
 * cells just those where the sign changes.
 */
#include "core/detgen/fill_density.h"

namespace varnok {

namespace {

// Callers do the sums in 64 bits, since 16 times a chunk coordinate can leave the 32-bit range;
// rounding to float then happens once, here.
float corner(int64_t v) { return static_cast<float>(v); }

// Whether all seven samples (own and its face neighbours) agree on `v > t`.
template <typename Test>
bool crossed(std::span<const float> m, size_t own, Test above) {
  const bool o = above(m[own]);
  // 1, 18 and 324 are the x, y and z strides of the margin lattice. `own` must not lie on its
  // outer layer, which holds for blocks 0 to 15 because they sit at 1 to 16.
  for (size_t n : {own - 1, own + 1, own - 18, own + 18, own - 324, own + 324})
    if (above(m[n]) != o) return true;
  return false;
}

}  // namespace

SampleGrid block_lattice(ChunkPos p) {
  return {16, 16, 16, corner(int64_t{16} * p.x), corner(int64_t{16} * p.y), corner(int64_t{16} * p.z), 1.0f};
}

SampleGrid margin_lattice(ChunkPos p) {
  return {18, 18, 18, corner(int64_t{16} * p.x - 1), corner(int64_t{16} * p.y - 1), corner(int64_t{16} * p.z - 1),
          1.0f};
}

SampleGrid cell_lattice(ChunkPos p, LocalBlockPos b) {
  return {3, 3, 3, corner(int64_t{16} * p.x + b.x), corner(int64_t{16} * p.y + b.y), corner(int64_t{16} * p.z + b.z),
          0.33333334f};
}

void interpolate_cells(std::span<const float> m, uint32_t i, uint32_t j, uint32_t k, std::array<float, 27>& out) {
  auto s = [&](uint32_t a, uint32_t b, uint32_t c) { return m[(i + a) + 18 * (j + b) + 324 * (k + c)]; };
  auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  // Cell centres at 1/6, 1/2 and 5/6 of the block. Sampled detail reads cell corners at 0, 1/3 and
  // 2/3 instead, so the two can differ on the same surface.
  static constexpr float t[3] = {0.16666667f, 0.5f, 0.8333333f};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t q = 0; q < 3; ++q)
      for (uint32_t p = 0; p < 3; ++p) {
        const float u = t[p], v = t[q], w = t[r];
        const float e00 = lerp(s(0, 0, 0), s(1, 0, 0), u);
        const float e10 = lerp(s(0, 1, 0), s(1, 1, 0), u);
        const float e01 = lerp(s(0, 0, 1), s(1, 0, 1), u);
        const float e11 = lerp(s(0, 1, 1), s(1, 1, 1), u);
        const float f0 = lerp(e00, e10, v);
        const float f1 = lerp(e01, e11, v);
        out[p + 3 * q + 9 * r] = lerp(f0, f1, w);
      }
}

Result<void, GenError> block_cell_values(const Density& density, uint64_t seed, FillDetail detail, ChunkPos pos,
                                         LocalBlockPos b, std::span<const float> margin, DensityScratch& scratch,
                                         std::array<float, 27>& out) {
  if (detail == FillDetail::Sampled) return density.evaluate_grid(seed, cell_lattice(pos, b), out, scratch);
  interpolate_cells(margin, uint32_t(b.x + 1), uint32_t(b.y + 1), uint32_t(b.z + 1), out);
  return {};
}

Result<void, GenError> fill_density_blocks(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                           MaterialId material) {
  const SampleGrid grid = block_lattice(buffer.pos());
  const auto [low, high] = density.bounds(seed, grid);
  if (high <= 0.0f) return {};
  if (low > 0.0f) {
    buffer.fill_all(material);
    return {};
  }
  std::vector<float> samples(4096);
  DensityScratch scratch;
  if (auto r = density.evaluate_grid(seed, grid, samples, scratch); !r.ok()) return r;
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x)
        if (samples[size_t(x + 16 * y + 256 * z)] > 0.0f) buffer.set_block({x, y, z}, material);
  return {};
}

Result<void, GenError> fill_density_cells(ChunkBuffer& buffer, const Density& density, uint64_t seed,
                                          MaterialId material, FillDetail detail) {
  // The bound must cover the margin too: a chunk that is solid inside may still have a neighbour
  // sample at or below zero, which affects its face blocks.
  const SampleGrid grid = margin_lattice(buffer.pos());
  const auto [low, high] = density.bounds(seed, grid);
  if (high <= 0.0f) return {};
  if (low > 0.0f) {
    buffer.fill_all(material);
    return {};
  }
  std::vector<float> m(5832);
  DensityScratch scratch;
  if (auto r = density.evaluate_grid(seed, grid, m, scratch); !r.ok()) return r;
  std::array<float, 27> values{};
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const LocalBlockPos b{x, y, z};
        const size_t own = size_t(x + 1) + 18 * size_t(y + 1) + 324 * size_t(z + 1);
        // When the seven samples agree, the own sample decides for the whole block, which is then
        // written without cells.
        if (!crossed(m, own, [](float v) { return v > 0.0f; })) {
          if (m[own] > 0.0f) buffer.set_block(b, material);
          continue;
        }
        if (auto r = block_cell_values(density, seed, detail, buffer.pos(), b, m, scratch, values); !r.ok()) return r;
        // The block's present cells are read first, so those whose value is not positive keep what
        // an earlier fill put there.
        BlockCells cells = buffer.block_cells(b);
        for (size_t c = 0; c < 27; ++c)
          if (values[c] > 0.0f) cells[c] = material;
        buffer.set_block_cells(b, cells);
      }
  return {};
}

}  // namespace varnok
