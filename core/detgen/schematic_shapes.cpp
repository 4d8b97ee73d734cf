// Cutting schematics out of shapes: paths with a changing thickness,
// ellipsoids and the named cells of single blocks, rasterised at cell
// resolution in 64-bit floats in a fixed order, so the same shapes always give
// the same schematic.
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/detgen/schematic.h"
#include "core/text.h"

namespace varnok {

namespace {

// What a claimed cell holds. Material 0 is a real claim that carves air; an unclaimed cell is an
// empty optional.
struct ShapeCell {
  MaterialId material = 0;
  int32_t priority = 0;
};

using BlockKey = std::array<int32_t, 3>;  // compared x, then y, then z
using Slots = std::array<std::optional<ShapeCell>, kCellsPerBlock>;

// Rounds down for negative cells as well: -1 and -3 give block -1, and -4 gives block -2.
int64_t floor_div3(int64_t c) { return c >= 0 ? c / 3 : -((-c + 2) / 3); }

// The middle of a cell in blocks: cell 0 is at 1/6, cell 1 at 1/2, cell -1 at -1/6.
double centre(int64_t c) { return (static_cast<double>(c) + 0.5) / 3.0; }

// Saturates, so a huge bound becomes an extreme cell number that `box_problem` can refuse.
int64_t floor_i64(double v) { return saturating_cast<int64_t>(std::floor(v)); }

// One axis of a box of cells, from block bounds.
struct Span {
  // Both ends are inclusive, and hi below lo means an empty span.
  int64_t lo = 0, hi = 0;
  int64_t count() const { return hi < lo ? 0 : hi - lo + 1; }
};
// Inverts `centre`. Rounding the low end down may take in one cell too many: bounds 0 to 1 give
// cells -1 to 2, though the centre of cell -1 lies outside. The per-cell test drops such extras.
Span cell_span(double lo, double hi) { return {floor_i64(lo * 3.0 - 0.5), floor_i64(hi * 3.0 - 0.5)}; }

struct Box {
  Span x, y, z;
};

class Raster {
 public:
  void claim(int64_t x, int64_t y, int64_t z, MaterialId material, int32_t priority) {
    // Narrowing to 32 bits relies on `box_problem` having bounded the cells beforehand.
    const BlockKey key{static_cast<int32_t>(floor_div3(x)), static_cast<int32_t>(floor_div3(y)),
                       static_cast<int32_t>(floor_div3(z))};
    // Flooring leaves an offset of 0 to 2 per axis, so the index stays within 0..26. For x = -1
    // the block is -1 and the offset is -1 + 3 = 2.
    const size_t i = size_t(x - 3 * int64_t{key[0]}) + 3 * size_t(y - 3 * int64_t{key[1]}) +
                     9 * size_t(z - 3 * int64_t{key[2]});
    std::optional<ShapeCell>& slot = blocks_[key][i];
    // On equal priority the newer claim wins, so the order in which shapes are rasterised is part
    // of the result.
    if (!slot || priority >= slot->priority) slot = ShapeCell{material, priority};
  }

  // One entry per material of each block, blocks in position order, the
  // materials of a block in the order of their lowest cell.
  std::vector<SchematicBlock> collect() const {
    std::vector<SchematicBlock> out;
    for (const auto& [key, slots] : blocks_) {
      // The search for a material starts at this block's first entry, so the same material in
      // another block gets its own entry. A cell has one material, so the masks within a block do
      // not overlap.
      const size_t first = out.size();
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        if (!slots[i]) continue;
        const MaterialId m = slots[i]->material;
        size_t at = first;
        while (at < out.size() && out[at].material != m) ++at;
        if (at == out.size()) out.push_back({key[0], key[1], key[2], m, 0});
        out[at].mask |= uint32_t{1} << i;
      }
    }
    return out;
  }

 private:
  std::map<BlockKey, Slots> blocks_;
};

// Scales a shape's limit cell by cell, between 1 - |rough| and 1 + |rough|. With rough = 0.5, step
// -4 gives 0.5 and step 4 gives 1.5.
double rough_factor(double rough, int64_t x, int64_t y, int64_t z) {
  if (rough == 0.0) return 1.0;
  return (static_cast<double>(rough_step(x, y, z)) * rough) * 0.25 + 1.0;
}

Box segment_box(const ShapePoint& p0, const ShapePoint& p1, double rough) {
  // The larger radius times the largest rough factor, plus a small margin: radii 1 and 2 with
  // rough 0.5 give 2 * 1.5 + 0.01 = 3.01. A smaller box would cut cells off the path.
  const double e = std::max(p0.r, p1.r) * (std::fabs(rough) + 1.0) + 0.01;
  return {cell_span(std::min(p0.x, p1.x) - e, std::max(p0.x, p1.x) + e),
          cell_span(std::min(p0.y, p1.y) - e, std::max(p0.y, p1.y) + e),
          cell_span(std::min(p0.z, p1.z) - e, std::max(p0.z, p1.z) + e)};
}

Box ellipsoid_box(const EllipsoidShape& s, double rough) {
  Span axes[3];
  for (int a = 0; a < 3; ++a) {
    // The factor scales the sum of squares, so the true growth is only its square root; the box is
    // therefore wide enough.
    const double r = s.radii[a] * (std::fabs(rough) + 1.0);
    axes[a] = cell_span(s.centre[a] - r, r + s.centre[a]);
  }
  return {axes[0], axes[1], axes[2]};
}

Box cells_box(const CellsShape& s) {
  auto span = [](int32_t b) { return Span{3 * int64_t{b}, 3 * int64_t{b} + 2}; };
  return {span(s.at[0]), span(s.at[1]), span(s.at[2])};
}

// A box is refused when it holds too many cells or any of its cells lies
// beyond the reach a schematic may have.
std::optional<std::string> box_problem(const Box& box) {
  // Cells of blocks -128 to 128, that is -384 to 386, since a block's last cell is two above its
  // first.
  constexpr int64_t lowest = -3 * int64_t{Schematic::kMaxOffset};
  constexpr int64_t highest = 3 * int64_t{Schematic::kMaxOffset} + 2;
  for (const Span& s : {box.x, box.y, box.z}) {
    // An empty span has no cell out of reach, so it passes whatever its ends are. This check must
    // precede the product below, which counts on bounded axes.
    if (s.hi >= s.lo && (s.lo < lowest || s.hi > highest))
      return "it reaches more than " + std::to_string(Schematic::kMaxOffset) + " blocks from the root";
  }
  // Each axis is at most 771 cells now, so the product cannot overflow.
  if (box.x.count() * box.y.count() * box.z.count() > Schematic::kMaxShapeBoxCells)
    return "its box holds more than " + std::to_string(Schematic::kMaxShapeBoxCells) +
           " cells; cut it into smaller shapes";
  return std::nullopt;
}

void rasterise_segment(Raster& raster, const ShapePoint& p0, const ShapePoint& p1, const ShapeSpec& spec,
                       const Box& box) {
  const double dx = p1.x - p0.x, dy = p1.y - p0.y, dz = p1.z - p0.z, dr = p1.r - p0.r;
  const double h = (dx * dx + dy * dy) + dz * dz;
  for (int64_t z = box.z.lo; z <= box.z.hi; ++z) {
    const double az = centre(z) - p0.z;
    for (int64_t y = box.y.lo; y <= box.y.hi; ++y) {
      const double ay = centre(y) - p0.y;
      for (int64_t x = box.x.lo; x <= box.x.hi; ++x) {
        const double ax = centre(x) - p0.x;
        double t = 0.0;
        // When both points coincide there is no direction to project on; t stays 0 and the segment
        // becomes a ball around the first point.
        if (h > 0.0) {
          // How far along the segment the nearest point lies. Clamping to 0..1 gives the path
          // rounded ends.
          t = ((dx * ax + dy * ay) + dz * az) / h;
          if (t < 0.0) t = 0.0;
          if (t > 1.0) t = 1.0;
        }
        const double ex = ax - dx * t, ey = ay - dy * t, ez = az - dz * t;
        const double dist2 = (ex * ex + ey * ey) + ez * ez;
        // The radius changes evenly along the segment: from 1 to 3 it is 2 at t = 0.5.
        const double r = dr * t + p0.r;
        const double fr = rough_factor(spec.rough, x, y, z) * r;
        if (fr * fr >= dist2) raster.claim(x, y, z, spec.material, spec.priority);
      }
    }
  }
}

void rasterise_ellipsoid(Raster& raster, const EllipsoidShape& e, const ShapeSpec& spec, const Box& box) {
  auto term = [](int64_t c, double mid, double r) {
    const double q = (centre(c) - mid) / r;
    return q * q;
  };
  for (int64_t z = box.z.lo; z <= box.z.hi; ++z) {
    const double tz = term(z, e.centre[2], e.radii[2]);
    for (int64_t y = box.y.lo; y <= box.y.hi; ++y) {
      const double ty = term(y, e.centre[1], e.radii[1]);
      for (int64_t x = box.x.lo; x <= box.x.hi; ++x) {
        const double s = (term(x, e.centre[0], e.radii[0]) + ty) + tz;
        // A ball of radius 0.5 in the middle of a block shows the cut: an outer cell adds 0.444
        // per axis, so one off on two axes sums to 0.889 and is claimed, while a corner sums to
        // 1.333 and is not. A NaN radius fails the comparison and claims nothing.
        if (s <= rough_factor(spec.rough, x, y, z)) raster.claim(x, y, z, spec.material, spec.priority);
      }
    }
  }
}

}  // namespace

int32_t rough_step(int64_t x, int64_t y, int64_t z) {
  // Unsigned arithmetic lets negative coordinates wrap instead of overflowing.
  uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full) ^
               (static_cast<uint64_t>(z) * 0x165667B19E3779F9ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  // The remainder is 0 to 8, shifted to -4 to 4. Cell (0, 0, 0) hashes to 0 and so has step -4.
  return static_cast<int32_t>(h % 9) - 4;
}

Result<Schematic, ShapeError> Schematic::from_shapes(const std::vector<ShapeSpec>& shapes) {
  // Every box is checked before any is rasterised.
  std::vector<std::vector<Box>> boxes(shapes.size());
  // `boxes[n]` gets one box per path segment, in order, or a single box for the other kinds; the
  // second pass looks them up by the same index. Writing `i + 1 < size` keeps an empty path from
  // wrapping below zero.
  for (size_t n = 0; n < shapes.size(); ++n) {
    const ShapeSpec& spec = shapes[n];
    if (const auto* path = std::get_if<PathShape>(&spec.kind)) {
      for (size_t i = 0; i + 1 < path->points.size(); ++i)
        boxes[n].push_back(segment_box(path->points[i], path->points[i + 1], spec.rough));
    } else if (const auto* e = std::get_if<EllipsoidShape>(&spec.kind)) {
      boxes[n].push_back(ellipsoid_box(*e, spec.rough));
    } else {
      boxes[n].push_back(cells_box(std::get<CellsShape>(spec.kind)));
    }
    for (const Box& box : boxes[n])
      if (auto problem = box_problem(box)) return ShapeError{n + 1, std::move(*problem)};
  }

  // Shapes are rasterised in list order, which together with the tie rule in `claim` lets a later
  // shape win at equal priority.
  Raster raster;
  for (size_t n = 0; n < shapes.size(); ++n) {
    const ShapeSpec& spec = shapes[n];
    if (const auto* path = std::get_if<PathShape>(&spec.kind)) {
      for (size_t i = 0; i + 1 < path->points.size(); ++i)
        rasterise_segment(raster, path->points[i], path->points[i + 1], spec, boxes[n][i]);
    } else if (const auto* e = std::get_if<EllipsoidShape>(&spec.kind)) {
      rasterise_ellipsoid(raster, *e, spec, boxes[n][0]);
    } else {
      const CellsShape& c = std::get<CellsShape>(spec.kind);
      // Stops after the 27 cells of a block, so higher mask bits have no effect.
      for (uint32_t i = 0; i < kCellsPerBlock; ++i) {
        if (!((c.mask >> i) & 1)) continue;
        raster.claim(3 * int64_t{c.at[0]} + i % 3, 3 * int64_t{c.at[1]} + i / 3 % 3, 3 * int64_t{c.at[2]} + i / 9,
                     spec.material, spec.priority);
      }
    }
  }
  // If no cell was claimed, this yields a schematic without blocks and with zero extents, not an
  // error.
  return with_extents(raster.collect());
}

}  // namespace varnok
