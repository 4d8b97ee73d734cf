/*
 * Finds the next matching cell in one layer of a block, keeping its place in the caller's CellScan
 * so that repeated calls walk the layer once.
 */
#include "client/app/cell_scan.h"

namespace varnok::client {

bool CellFilter::passes(MaterialId m) const {
  if (material) return m == *material;
  return excluded == nullptr || !excluded->contains(m);
}

std::optional<CellPos> find_cell_in_set(const Chunk& chunk, const CellFilter& filter, CellPos base, CellScan& state) {
  // An empty or reversed range has no steps; the difference is taken in 64 bits so it cannot
  // overflow.
  const int64_t total = state.last > state.first ? (int64_t{state.last} - state.first) * 3 : 0;
  while (state.next < total) {
    // Advanced before the cell is tested, so the next call resumes after a match instead of
    // returning it again.
    const int64_t step = state.next++;
    const auto a = static_cast<int32_t>(state.first + step / 3);
    const auto d = static_cast<int32_t>(step % 3);
    // Wrapping sums: a base near the integer range's edge names no cell of a
    // chunk anyway.
    auto add = [](int32_t x, int32_t y) {
      return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
    };
    const CellPos cell{add(base.x, d), add(base.y, state.k), add(base.z, a)};
    const std::optional<MaterialId> m = chunk.cell_material(cell);
    if (m && *m != 0 && filter.passes(*m)) return cell;
  }
  return std::nullopt;
}

}  // namespace varnok::client
