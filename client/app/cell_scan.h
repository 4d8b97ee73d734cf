// A resumable search for the next matching cell in one layer of a block: the
// selection outline probes the aimed block's three layers with it, a cell at a
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "core/cells.h"
#include "core/chunk.h"
#include "core/pos.h"

namespace varnok::client {

// Which non-air cells match: those of one material, or every material outside
// a set (an empty set lets every non-air material pass).
struct CellFilter {
  std::optional<MaterialId> material;
  const std::set<MaterialId>* excluded = nullptr;

  static CellFilter only(MaterialId m) { return {m, nullptr}; }
  static CellFilter outside(const std::set<MaterialId>& set) { return {std::nullopt, &set}; }
  bool passes(MaterialId m) const;
};

// Walks offsets a of [first, last) and, for each, d = 0, 1, 2; the cell is
// base + (d, k, a). `next` counts the cells already walked.
struct CellScan {
  int32_t first = 0;
  int32_t last = 0;
  int32_t k = 0;
  int64_t next = 0;
};

// The next cell of the scan that lies in the chunk, is not air and passes the
// filter; the scan then continues after it. None once the range is walked.
std::optional<CellPos> find_cell_in_set(const Chunk& chunk, const CellFilter& filter, CellPos base, CellScan& state);

}  // namespace varnok::client
