/*
 * Turns the coarse samples of a distant chunk into quads. `mesh_horizon_tile` marks which samples
 * are fluid, then walks the six face directions slice by slice, noting the visible faces in one
 * plane for solids and one for fluids. `greedy_rects` merges equal materials in a plane into
 * rectangles and empties the plane as it goes. Solid quads are handed over as they are, while
 * fluid quads are expanded into vertices at the end. The world is read only for the list of fluid
 * materials and for what lies above the tile.
 */
#include "client/mesher/horizon.h"

#include <algorithm>

namespace varnok::client::mesher {

namespace {

// Sun 15, 5 and 10 with no block light: tops bright, bottoms dark, sides between.
constexpr Light kTopLight = 0xF000;
// The sun level is the top four bits, so 0x5000 is 5 and 0xA000 is 10.
constexpr Light kBottomLight = 0x5000;
constexpr Light kSideLight = 0xA000;

// Samples along an edge, cells per sample and log2 of the samples; a level
// outside 1..5 counts as one sample for the whole chunk.
struct TileShape {
  uint32_t n = 1;
  uint32_t s = 48;
  uint32_t log2_n = 0;
};

// The samples span the chunk exactly, n × s = 48: level 1 gives 16 samples of 3 cells, level 3
// gives 4 of 12, level 5 gives 1 of 48. The range check must come first, as other levels would
// make a shift count negative.
TileShape shape_of(const HorizonTile& tile) {
  const uint8_t level = tile.level();
  if (level < 1 || level > 5) return {};
  return {16u >> (level - 1), 48u >> (5 - level), 5u - level};
}

// Tiles stay within 48, so the fallbacks matter only for larger n and s passed to `greedy_rects`.
// An extent falls back to 1 so that a quad never has zero size.
uint8_t fit_position(uint32_t v) { return v >= 256 ? 0 : static_cast<uint8_t>(v); }
uint8_t fit_extent(uint32_t v) { return v >= 256 ? 1 : static_cast<uint8_t>(v); }

}  // namespace

// `plane` holds n × n materials, row by row, with 0 for no face, and is all zero afterwards. Quads
// are appended to `out`. With rows 1 1 0 and 1 1 1, the first quad is 2 wide and 2 high, and the
// cell left over in the second row becomes a quad of its own.
void greedy_rects(std::span<MaterialId> plane, uint32_t n, uint32_t s, uint8_t axis, bool positive, uint32_t slice,
                  std::vector<Quad>& out) {
  const Light light = axis != 1 ? kSideLight : positive ? kTopLight : kBottomLight;
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t c = 0;
    while (c < n) {
      const MaterialId m = plane[r * n + c];
      if (m == 0) {
        ++c;
        continue;
      }
      uint32_t w = 1;
      while (c + w < n && plane[r * n + c + w] == m) ++w;
      uint32_t h = 1;
      // The width is settled first and never shrinks: a further row joins only if all w of its
      // cells match.
      while (r + h < n &&
             std::all_of(plane.begin() + (r + h) * n + c, plane.begin() + (r + h) * n + c + w,
                         [m](MaterialId v) { return v == m; })) {
        ++h;
      }
      // Clearing the rectangle keeps the later rows from emitting the same faces again.
      for (uint32_t y = r; y < r + h; ++y) std::fill_n(plane.begin() + y * n + c, w, MaterialId{0});
      Quad q;
      q.corner_light.fill(light);
      q.corner_occlusion.fill(3);
      q.material = m;
      q.axis = axis;
      // Positions are in cells, and a positive face names the last cell of its sample: slice 1
      // with s = 12 gives layer 23, the negative face 12.
      q.layer = fit_position(s * slice + (positive ? s - 1 : 0));
      q.u = fit_position(s * c);
      q.v = fit_position(s * r);
      q.du = fit_extent(s * w);
      q.dv = fit_extent(s * h);
      q.positive = positive ? 1 : 0;
      out.push_back(q);
      c += w;
    }
  }
}

ChunkMeshData mesh_horizon_tile(const ClientWorld& world, ChunkPos pos, const HorizonTile& tile) {
  const std::vector<MaterialId> fluids = world.fluid_material_list();
  auto is_fluid = [&](MaterialId m) { return std::find(fluids.begin(), fluids.end(), m) != fluids.end(); };

  const TileShape shape = shape_of(tile);
  const uint32_t n = shape.n;

  const ChunkPos above_pos = shift_chunk(pos, {0, 1, 0});
  auto above_tile = world.horizon.tiles.find(above_pos);
  // A horizon tile above takes precedence, and the fluid layer is asked only when there is none.
  // With neither, the water counts as uncovered and its top is drawn.
  const HorizonTile* above = above_tile == world.horizon.tiles.end() ? nullptr : &above_tile->second;
  auto above_layer = world.fluid.find(above_pos);
  const FluidLayer* above_fluid = above_layer == world.fluid.end() ? nullptr : &above_layer->second;

  // Whether fluid at the top of the tile, at (c, r), continues into what lies above.
  auto covered_above = [&](uint32_t c, uint32_t r) {
    if (above) {
      const uint32_t na = shape_of(*above).n;
      // Scales the position to the other tile's resolution, c × na / n: sample 13 of 16 falls in
      // sample 3 of 4. The index has no y part because only the bottom layer touches this tile.
      const size_t x = (size_t{na} * c) >> shape.log2_n;
      const size_t z = (size_t{na} * r) >> shape.log2_n;
      const size_t index = x + size_t{na} * na * z;
      return index < above->samples().size() && is_fluid(above->samples()[index]);
    }
    if (!above_fluid || above_fluid->is_dry()) return false;
    // Takes the block under the middle of the sample: c = 1 with s = 12 is cell 18, block 6.
    const auto bx = static_cast<int32_t>((c * shape.s + shape.s / 2) / 3);
    const auto bz = static_cast<int32_t>((r * shape.s + shape.s / 2) / 3);
    return above_fluid->get(bx, 0, bz).fluid() != 0;
  };

  // Every sample once, with whether it is fluid; missing samples read as air.
  const size_t count = size_t{n} * n * n;
  std::vector<MaterialId> cells(count, 0);
  std::copy_n(tile.samples().begin(), std::min(count, tile.samples().size()), cells.begin());
  std::vector<uint8_t> wet(count, 0);
  for (size_t i = 0; i < count; ++i) wet[i] = cells[i] != 0 && is_fluid(cells[i]) ? 1 : 0;
  // Index steps along x, y, z; a face's in-plane axes are (y, z), (x, z), (x, y).
  const std::array<size_t, 3> stride{1, n, size_t{n} * n};
  constexpr std::array<std::array<uint8_t, 2>, 3> kPlane{{{1, 2}, {0, 2}, {0, 1}}};

  std::vector<Quad> solid_quads;
  std::vector<Quad> fluid_quads;
  std::vector<MaterialId> solid(size_t{n} * n);
  std::vector<MaterialId> fluid(size_t{n} * n);
  for (uint8_t face = 0; face < 6; ++face) {
    const uint8_t axis = face / 2;
    const bool positive = (face & 1) != 0;
    const size_t along = stride[axis];
    const size_t su = stride[kPlane[axis][0]];
    const size_t sv = stride[kPlane[axis][1]];
    for (uint32_t k = 0; k < n; ++k) {
      std::fill(solid.begin(), solid.end(), MaterialId{0});
      std::fill(fluid.begin(), fluid.end(), MaterialId{0});
      const bool boundary = positive ? k + 1 == n : k == 0;
      for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
          const size_t at = k * along + c * su + r * sv;
          const MaterialId m = cells[at];
          if (m == 0) continue;
          // At slice 0 of a negative face this wraps around. It is harmless only because
          // `boundary` is tested before `beyond` is used as an index.
          const size_t beyond = positive ? at + along : at - along;
          const bool open = boundary || cells[beyond] == 0;
          if (!wet[at]) {
            // Solids show against air and fluid, and on all sides of the tile, since the solids
            // next door are not looked up.
            if (open || wet[beyond]) solid[r * n + c] = m;
          } else if (!boundary) {
            if (open) fluid[r * n + c] = m;
          } else if (axis == 1 && positive && !covered_above(c, r)) {
            // On the tile's outside, fluid is drawn only at the top, and only where it does not
            // continue above. Its outer sides and bottom are left out.
            fluid[r * n + c] = m;
          }
        }
      }
      // Separate planes keep fluid and solid faces from merging and send them to different lists.
      // Whatever is not fluid ends up opaque.
      greedy_rects(solid, n, shape.s, axis, positive, k, solid_quads);
      greedy_rects(fluid, n, shape.s, axis, positive, k, fluid_quads);
    }
  }

  ChunkMeshData mesh;
  mesh.opaque = std::move(solid_quads);
  mesh.fluid.reserve(fluid_quads.size() * 4);
  // Each fluid quad becomes four vertices, pushed in the order `emission_order` gives, with light
  // and occlusion looked up by corner number and not by position in that order.
  for (const Quad& q : fluid_quads) {
    const auto corners = quad_corners(q);
    for (uint8_t k : emission_order(q)) {
      mesh.fluid.push_back({pack_position_word(corners[k], q.axis, q.positive, q.corner_occlusion[k], q.corner_fine[k],
                                               false),
                            pack_material_word(q.material, q.corner_light[k]), 0});
    }
  }
  mesh.open_sky = open_sky::kAll;
  return mesh;
}

}  // namespace varnok::client::mesher
