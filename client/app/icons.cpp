/*
 * Paints the icon of a material or block into a rectangle of an ImGui draw list. paint_icon
 * chooses between a cell-by-cell block, a flat tile, a model, a partial shape and a plain cube.
 * The block forms fit an IsoFrame to the rectangle, turn boxes into projected quads with box_face
 * and hand these to draw_face, which uses the atlas or a colour computed from the material number.
 * No depth is tested, so the order of painting alone decides what covers what. Nothing is kept
 * between calls.
 */
#include "client/app/icons.h"

#include <algorithm>
#include <cmath>

namespace varnok::client::icons {

namespace {

// One bit for each of the 27 cells, all set.
constexpr uint32_t kWholeMask = 0x7FFFFFF;

// Tints of the textured faces and factors of the untextured ones, by face.
constexpr std::array<uint8_t, 3> kFaceTint{255, 198, 153};
// These match the tints above: 0.6 of 255 is 153, and 0.78 of 255 is just under 199.
constexpr std::array<float, 3> kFaceFactor{1.0f, 0.78f, 0.6f};

constexpr ImU32 kOutline = IM_COL32(0, 0, 0, 90);
constexpr float kOutlineWidth = 1.0f;

ImU32 pack(const std::array<uint8_t, 4>& c) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// The block's three visible faces (left, right, top) over the box lo..hi.
void paint_box(const IconContext& context, ImDrawList& painter, const IsoFrame& frame, MaterialId material,
               std::array<float, 3> lo, std::array<float, 3> hi) {
  for (uint8_t face : {kLeftFace, kRightFace, kTopFace}) {
    draw_face(painter, box_face(frame, face, lo, hi), context, material, face);
  }
}

// Cell i of the 3 x 3 x 3 block as a box in block coordinates.
std::pair<std::array<float, 3>, std::array<float, 3>> cell_box(uint8_t index) {
  // Cells are numbered x + 3y + 9z and the block is centred on the origin. Cell 14 is x 2, y 1, z
  // 1, so its box runs from (0.5, -0.5, -0.5) to (1.5, 0.5, 0.5).
  const auto x = static_cast<float>(index % 3);
  const auto y = static_cast<float>(index / 3 % 3);
  const auto z = static_cast<float>(index / 9);
  return {{x - 1.5f, y - 1.5f, z - 1.5f}, {x - 0.5f, y - 0.5f, z - 0.5f}};
}

}  // namespace

// The shorter side sets the scale, so the icon stays undistorted and centred in an oblong
// rectangle: 60 by 48 gives s = 48 and k = 8.
IsoFrame IsoFrame::of(ImVec2 min, ImVec2 max) {
  const float width = max.x - min.x;
  const float height = max.y - min.y;
  IsoFrame frame;
  // std::min keeps the width when the comparison is undefined.
  frame.s = std::min(width, height);
  frame.k = frame.s / 6.0f;
  frame.centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  return frame;
}

// The left face lies at the box's highest z, the right at its highest x and the top at its highest
// y; any other face number is taken as the top. Corners go round the edge of the quad, which
// draw_face relies on for its triangles, texture corners and outline.
FaceQuad box_face(const IsoFrame& frame, uint8_t face, std::array<float, 3> lo, std::array<float, 3> hi) {
  const auto p = [&frame](float x, float y, float z) { return frame.project(x, y, z); };
  switch (face) {
    case kLeftFace:
      return {p(lo[0], lo[1], hi[2]), p(hi[0], lo[1], hi[2]), p(hi[0], hi[1], hi[2]), p(lo[0], hi[1], hi[2])};
    case kRightFace:
      return {p(hi[0], lo[1], lo[2]), p(hi[0], hi[1], lo[2]), p(hi[0], hi[1], hi[2]), p(hi[0], lo[1], hi[2])};
    default:
      return {p(lo[0], hi[1], lo[2]), p(hi[0], hi[1], lo[2]), p(hi[0], hi[1], hi[2]), p(lo[0], hi[1], hi[2])};
  }
}

// A fixed colour worked out from the number, so a material looks the same each time. Material 10
// gives 174, 168, 34, each sum wrapping at 256.
std::array<uint8_t, 4> base_colour(MaterialId material) {
  const uint32_t m = material;
  return {static_cast<uint8_t>((37 * m + 60) % 256), static_cast<uint8_t>((59 * m + 90) % 256),
          static_cast<uint8_t>((17 * m + 120) % 256), 255};
}

// Darkens the base colour by face and leaves alpha opaque: material 10 on face 1 becomes 135, 131,
// 26. Face numbers above 2 use the last factor.
std::array<uint8_t, 4> face_colour(MaterialId material, uint8_t face) {
  const auto base = base_colour(material);
  const float factor = kFaceFactor[std::min<uint8_t>(face, 2)];
  std::array<uint8_t, 4> out{0, 0, 0, 255};
  for (size_t i = 0; i < 3; ++i) {
    out[i] = static_cast<uint8_t>(std::min(255.0f, static_cast<float>(base[i]) * factor));
  }
  return out;
}

// Orders the set cells by x + y + z, as the visible faces are those on the high sides and a larger
// sum is nearer. Cell 9 (sum 1) therefore comes before cell 2 (sum 2). Ties keep index order, and
// bits above 26 are ignored.
std::vector<uint8_t> cells_far_to_near(uint32_t mask) {
  std::vector<uint8_t> cells;
  for (uint8_t i = 0; i < 27; ++i) {
    if (mask >> i & 1) cells.push_back(i);
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](uint8_t a, uint8_t b) { return a % 3 + a / 3 % 3 + a / 9 < b % 3 + b / 3 % 3 + b / 9; });
  return cells;
}

// The first form that applies wins, so the order of the tests matters: a full list of 27 cells
// overrides even a flat or model material. A list of another length is ignored, as is a model
// without a texture. A mask of 0 paints the whole cube, not an empty icon.
void paint_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material,
                uint32_t mask, std::span<const MaterialId> cells) {
  if (cells.size() == 27) {
    paint_cells_icon(context, painter, min, max, cells);
    return;
  }
  if ((context.first_flat && context.first_flat->contains(material)) ||
      (context.second_flat && context.second_flat->contains(material))) {
    paint_flat_icon(context, painter, min, max, material);
    return;
  }
  if (context.model_icons) {
    auto found = context.model_icons->find(material);
    if (found != context.model_icons->end() && found->second && found->second->texture &&
        (!found->second->indices.empty() || !found->second->vertices.empty())) {
      paint_model_icon(painter, min, max, *found->second);
      return;
    }
  }
  if (mask != 0 && mask != kWholeMask) {
    paint_partial_icon(context, painter, min, max, material, mask);
    return;
  }
  paint_cube_icon(context, painter, min, max, material);
}

// Fills the rectangle as given, without squaring it as IsoFrame does.
void paint_flat_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material) {
  if (context.textured()) {
    const AtlasRect r = context.atlas->tile_rect(material);
    painter.AddImage(ui::to_imgui(*context.atlas_texture), min, max, {r[0], r[1]}, {r[2], r[3]},
                     IM_COL32(255, 255, 255, 255));
    return;
  }
  painter.AddRectFilled(min, max, pack(base_colour(material)), 2.0f);
}

void paint_cube_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material) {
  paint_box(context, painter, IsoFrame::of(min, max), material, {-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f});
}

void paint_partial_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material,
                        uint32_t mask) {
  const IsoFrame frame = IsoFrame::of(min, max);
  // Each cell paints all three of its faces; those hidden inside the shape are covered by nearer
  // cells painted later.
  for (uint8_t cell : cells_far_to_near(mask & kWholeMask)) {
    const auto [lo, hi] = cell_box(cell);
    paint_box(context, painter, frame, material, lo, hi);
  }
}

void paint_cells_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max,
                      std::span<const MaterialId> cells) {
  // The loops below read 27 entries, so any other length paints nothing. A list made up only of
  // air also paints nothing.
  if (cells.size() != 27) return;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 27; ++i) {
    if (cells[i] != kAir) mask |= 1u << i;
  }
  const IsoFrame frame = IsoFrame::of(min, max);
  for (uint8_t cell : cells_far_to_near(mask)) {
    const auto [lo, hi] = cell_box(cell);
    paint_box(context, painter, frame, cells[cell], lo, hi);
  }
}

void paint_model_icon(ImDrawList& painter, ImVec2 min, ImVec2 max, const ModelIcon& icon) {
  if (!icon.texture) return;
  const IsoFrame frame = IsoFrame::of(min, max);
  // Vertex positions are fractions of the centred square, so (0.5, 0.5) lands on the frame's
  // centre.
  const ImVec2 origin{frame.centre.x - frame.s * 0.5f, frame.centre.y - frame.s * 0.5f};
  const size_t vertex_count = icon.vertices.size();
  // Triangles are written out vertex by vertex in batches, so a large mesh
  // never runs past 16-bit indices and a bad index only drops its triangle.
  constexpr size_t kBatchTriangles = 8192;
  painter.PushTextureID(ui::to_imgui(icon.texture->id()));
  size_t next = 0;
  const size_t triangles = icon.indices.size() / 3;
  while (next < triangles) {
    const size_t end = std::min(triangles, next + kBatchTriangles);
    // The valid triangles are counted first because PrimReserve must be given exactly what is then
    // written. The writing loop has to apply the same test as this one.
    size_t valid = 0;
    for (size_t t = next; t < end; ++t) {
      const uint32_t* tri = &icon.indices[t * 3];
      if (tri[0] < vertex_count && tri[1] < vertex_count && tri[2] < vertex_count) ++valid;
    }
    if (valid > 0) {
      painter.PrimReserve(static_cast<int>(valid * 3), static_cast<int>(valid * 3));
      for (size_t t = next; t < end; ++t) {
        const uint32_t* tri = &icon.indices[t * 3];
        if (!(tri[0] < vertex_count && tri[1] < vertex_count && tri[2] < vertex_count)) continue;
        for (int corner = 0; corner < 3; ++corner) {
          const ModelIconVertex& v = icon.vertices[tri[corner]];
          const ImVec2 at{v.position[0] * frame.s + origin.x, v.position[1] * frame.s + origin.y};
          // The index goes first, since PrimWriteVtx moves _VtxCurrentIdx on to the next vertex.
          painter.PrimWriteIdx(static_cast<ImDrawIdx>(painter._VtxCurrentIdx));
          painter.PrimWriteVtx(at, {v.uv[0], v.uv[1]}, pack(v.colour));
        }
      }
    }
    next = end;
  }
  painter.PopTextureID();
}

void draw_face(ImDrawList& painter, const FaceQuad& quad, const IconContext& context, MaterialId material,
               uint8_t face) {
  face = std::min<uint8_t>(face, 2);
  if (context.textured()) {
    const AtlasRect r = context.atlas->tile_rect(material);
    const uint8_t t = kFaceTint[face];
    const ImU32 tint = IM_COL32(t, t, t, 255);
    painter.PushTextureID(ui::to_imgui(*context.atlas_texture));
    painter.PrimReserve(6, 4);
    // Read after PrimReserve, which may restart the numbering, and before the vertex writes
    // advance it.
    const ImDrawIdx first = static_cast<ImDrawIdx>(painter._VtxCurrentIdx);
    const std::array<ImVec2, 4> uv{ImVec2{r[0], r[1]}, ImVec2{r[2], r[1]}, ImVec2{r[2], r[3]}, ImVec2{r[0], r[3]}};
    for (int i = 0; i < 4; ++i) painter.PrimWriteVtx(quad[i], uv[i], tint);
    // Two triangles share the diagonal from corner 0 to corner 2.
    for (int i : {0, 1, 2, 0, 2, 3}) painter.PrimWriteIdx(static_cast<ImDrawIdx>(first + i));
    painter.PopTextureID();
  } else {
    painter.AddConvexPolyFilled(quad.data(), 4, pack(face_colour(material, face)));
  }
  // Drawn after the fill, so that the edge lies on top of it in both branches.
  painter.AddPolyline(quad.data(), 4, kOutline, ImDrawFlags_Closed, kOutlineWidth);
}

}  // namespace varnok::client::icons
