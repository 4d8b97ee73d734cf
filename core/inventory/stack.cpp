/*
 * Decides when two stacks are the same kind and moves units between them. One total order over
 * borrowed keys serves both same_kind() and the sorted list that consolidate_owned() builds.
 * merge() and split_units() make their checks before they change units, so a failure leaves the
 * stack as it was. The number of cells in the shape sets the size of an item, and through it the
 * slot limit and the grain.
 */
#include "core/inventory/stack.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace varnok {

namespace {

// Absent sorts before present.
template <typename T, typename Cmp>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp) {
  if (a.has_value() != b.has_value()) return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  return a.has_value() ? cmp(*a, *b) : std::strong_ordering::equal;
}

// Compares contents, not addresses, so equal cells held by two different stacks rank as equal.
std::strong_ordering compare_cells(const BlockCells* a, const BlockCells* b) {
  if ((a != nullptr) != (b != nullptr))
    return a != nullptr ? std::strong_ordering::greater : std::strong_ordering::less;
  if (a == nullptr) return std::strong_ordering::equal;
  return std::lexicographical_compare_three_way(a->cells.begin(), a->cells.end(), b->cells.begin(), b->cells.end());
}

std::strong_ordering compare_keys(const StackKey& a, const StackKey& b) {
  if (auto c = a.material <=> b.material; c != 0) return c;
  if (auto c = compare_optional(a.shape, b.shape, [](uint32_t x, uint32_t y) { return x <=> y; }); c != 0) return c;
  if (auto c = compare_cells(a.cells, b.cells); c != 0) return c;
  // Byte order: compare as unsigned, then the shorter first.
  return compare_optional(a.detail, b.detail, [](std::string_view x, std::string_view y) {
    // Plain char may be signed, which would sort bytes from 0x80 up before ASCII.
    return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end(), [](char l, char r) {
      return static_cast<unsigned char>(l) <=> static_cast<unsigned char>(r);
    });
  });
}

}  // namespace

std::optional<Stack> Stack::from_cells(const BlockCells& cells, uint32_t units) {
  MaterialId lowest = 0;
  bool mixed = false;
  for (MaterialId m : cells.cells) {
    if (m == kAir) continue;
    if (lowest == 0) {
      lowest = m;
    } else if (m != lowest) {
      mixed = true;
      lowest = std::min(lowest, m);
    }
  }
  if (lowest == 0 || units == 0) return std::nullopt;
  Stack stack;
  stack.material = lowest;
  const uint32_t mask = cells.occupancy_mask();
  // A full cut of one material gets neither shape nor cells, so it is the same kind as loose
  // material and merges with it.
  if (mask != 0 && mask != kOccupancyFull) stack.shape = mask;
  if (mixed) stack.cells = cells;
  stack.units = units;
  return stack;
}

StackKey Stack::key() const {
  StackKey k;
  k.material = material;
  k.shape = shape;
  // Points into this stack, so the key is valid only while the stack's cells and detail stay in
  // place.
  k.cells = cells ? &*cells : nullptr;
  if (detail) k.detail = std::string_view(*detail);
  return k;
}

std::strong_ordering Stack::cmp(const StackKey& other) const { return compare_keys(key(), other); }

StackError StackError::material_mismatch(MaterialId own, MaterialId other) {
  StackError e{Kind::MaterialMismatch};
  e.own_material = own;
  e.other_material = other;
  return e;
}

StackError StackError::shape_mismatch(std::optional<uint32_t> own, std::optional<uint32_t> other) {
  StackError e{Kind::ShapeMismatch};
  e.own_shape = own;
  e.other_shape = other;
  return e;
}

StackError StackError::overflow(uint32_t held, uint32_t added) {
  StackError e{Kind::Overflow};
  e.held = held;
  e.added = added;
  return e;
}

StackError StackError::not_enough(uint32_t wanted, uint32_t available) {
  StackError e{Kind::NotEnough};
  e.wanted = wanted;
  e.available = available;
  return e;
}

Result<void, StackError> Stack::merge(const Stack& other) {
  if (material != other.material) return StackError::material_mismatch(material, other.material);
  if (shape != other.shape) return StackError::shape_mismatch(shape, other.shape);
  if (cells != other.cells) return StackError::cells_mismatch();
  if (detail != other.detail) return StackError::detail_mismatch();
  // Subtracting from the maximum cannot wrap, whereas adding first could. The slot limit is not
  // checked here; top_up() caps the amount before it merges.
  if (other.units > std::numeric_limits<uint32_t>::max() - units) return StackError::overflow(units, other.units);
  units += other.units;
  return {};
}

Result<Stack, StackError> Stack::split_units(uint32_t n) {
  if (n > units) return StackError::not_enough(n, units);
  units -= n;
  Stack taken = *this;
  taken.units = n;
  return taken;
}

uint32_t Stack::units_per_item() const {
  // A shape of 0x1FF has nine bits set, so an item is 9 units and the limit is 90 * 9 = 810.
  return shape ? static_cast<uint32_t>(std::popcount(*shape)) : UNITS_PER_BLOCK;
}

uint32_t Stack::limit() const { return ITEMS_PER_STACK * units_per_item(); }

uint32_t Stack::grain(const ItemSet& items) const {
  const uint32_t g = (cells || items.contains(material)) ? units_per_item() : 1;
  // A shape with no bits set would otherwise give a grain of 0.
  return std::max<uint32_t>(g, 1);
}

namespace inventory {

std::vector<Stack> consolidate_owned(std::vector<Stack> stacks) {
  std::vector<Stack> out;
  for (Stack& stack : stacks) {
    if (stack.material == kAir || stack.units == 0) continue;
    const StackKey key = stack.key();
    // The output stays sorted by kind, so a binary search finds the first entry not below the key.
    // Stone 4, oak 2, stone 6 (materials 5, 3, 5) become oak 2, stone 10.
    auto at = std::lower_bound(out.begin(), out.end(), key,
                               [](const Stack& entry, const StackKey& k) { return entry.cmp(k) < 0; });
    if (at != out.end() && at->cmp(key) == 0) {
      if (at->units <= std::numeric_limits<uint32_t>::max() - stack.units) {
        at->units += stack.units;
        continue;
      }
      ++at;  // the sum would not fit: a second entry of the same kind, right after
    }
    // Inserting at the found position keeps the order the search relies on. The key borrows from
    // the stack moved here, so it must not be used afterwards.
    out.insert(at, std::move(stack));
  }
  return out;
}

}  // namespace inventory

}  // namespace varnok
