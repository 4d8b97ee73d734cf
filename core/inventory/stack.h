// What a slot holds: a quantity of one kind of material, counted in units (one
// unit per cell, 27 to a block), plus the rules for when two stacks are the
// same kind, how they sort, and how they merge and split.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/error.h"

namespace varnok {

inline constexpr uint32_t UNITS_PER_BLOCK = 27;
inline constexpr uint32_t ITEMS_PER_STACK = 90;

// The materials registered as items; they move in whole items.
using ItemSet = std::set<MaterialId>;

// A kind of stack without its quantity, borrowed from a stack or built by a caller
// that takes, counts or sorts. The referenced cells and detail must outlive it.
struct StackKey {
  MaterialId material = 0;
  std::optional<uint32_t> shape;
  const BlockCells* cells = nullptr;
  std::optional<std::string_view> detail;
};

// Why a merge or split moved nothing.
struct StackError {
  enum class Kind : uint8_t { ShapeMismatch, CellsMismatch, DetailMismatch, MaterialMismatch, Overflow, NotEnough };
  Kind kind = Kind::CellsMismatch;
  // ShapeMismatch: the receiving stack's shape, then the other's.
  std::optional<uint32_t> own_shape{}, other_shape{};
  // MaterialMismatch: the receiving stack's material, then the other's.
  MaterialId own_material = 0, other_material = 0;
  // Overflow: the units held and the units added.
  uint32_t held = 0, added = 0;
  // NotEnough: the units asked for and the units there are.
  uint32_t wanted = 0, available = 0;

  static StackError material_mismatch(MaterialId own, MaterialId other);
  static StackError shape_mismatch(std::optional<uint32_t> own, std::optional<uint32_t> other);
  static StackError cells_mismatch() { return {Kind::CellsMismatch}; }
  static StackError detail_mismatch() { return {Kind::DetailMismatch}; }
  static StackError overflow(uint32_t held, uint32_t added);
  static StackError not_enough(uint32_t wanted, uint32_t available);

  friend bool operator==(const StackError&, const StackError&) = default;
};

struct Stack {
  // For a cut of several materials, the lowest non-air material among its cells.
  MaterialId material = 0;
  // The occupancy of a cut; absent for loose material and for a cut of several
  // materials that fills the block.
  std::optional<uint32_t> shape;
  // Present only for a cut of several materials.
  std::optional<BlockCells> cells;
  uint32_t units = 0;
  // A mod's own word for the item; the engine never looks inside. Absent and
  // empty are different kinds.
  std::optional<std::string> detail{};

  // The stack that holds `units` of these 27 cells; none for empty cells or 0 units.
  static std::optional<Stack> from_cells(const BlockCells& cells, uint32_t units);

  StackKey key() const;
  // The order of kinds (material, shape, cells, detail; absent before present).
  // Equal exactly when the two are the same kind.
  std::strong_ordering cmp(const StackKey& key) const;
  bool same_kind(const StackKey& key) const { return cmp(key) == 0; }

  // Absorbs `other` when it is the same kind and the sum fits; otherwise this
  // stack is left unchanged.
  Result<void, StackError> merge(const Stack& other);
  // Takes `n` units off into a new stack of the same kind.
  Result<Stack, StackError> split_units(uint32_t n);

  // 27 for loose material and full cuts, else the cells of the shape.
  uint32_t units_per_item() const;
  // What one slot holds when filled by giving: 90 items.
  uint32_t limit() const;
  // The smallest amount a take, give or merge moves: whole items for items and
  // cuts of several materials, single units otherwise. Never 0.
  uint32_t grain(const ItemSet& items) const;

  friend bool operator==(const Stack&, const Stack&) = default;
};

namespace inventory {

// One entry per kind in kind order, units summed; empty stacks and air are dropped.
// A kind whose sum would pass the u32 range continues in a further entry.
std::vector<Stack> consolidate_owned(std::vector<Stack> stacks);

}  // namespace inventory

}  // namespace varnok
