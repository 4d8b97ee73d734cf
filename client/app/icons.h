// Item and block icons painted into a screen rectangle of an ImGui draw list:
// flat pictures for items and sprites, isometric cubes for blocks, cubes cut
// down to the occupied cells of a partial block, 27-cell blocks of several
// materials, and models as pre-projected triangles. Faces take their
// material's atlas tile, shaded per face and outlined; without an atlas they
// are filled with a colour made from the material id, so an icon is never
// blank. Nothing is cached: every call paints afresh.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include <imgui.h>

#include "client/app/material_tables.h"
#include "client/app/model_icons.h"
#include "client/ui/context.h"
#include "core/cells.h"

namespace varnok::client::icons {

// What every icon call reads; all borrowed, any of them may be absent.
struct IconContext {
  // The block atlas as an interface texture; absent until the interface has
  // registered it.
  std::optional<ui::TextureId> atlas_texture;
  const AtlasLookup* atlas = nullptr;
  // Materials drawn as flat pictures: the items, then the sprites.
  const std::set<MaterialId>* first_flat = nullptr;
  const std::set<MaterialId>* second_flat = nullptr;
  const ModelIconCache* model_icons = nullptr;

  // Whether faces and flat icons can take their tile from the atlas.
  bool textured() const { return atlas_texture.has_value() && atlas != nullptr && atlas->installed(); }
};

// Face indices: top (+Y), right (+X), left (+Z).
inline constexpr uint8_t kTopFace = 0;
inline constexpr uint8_t kRightFace = 1;
inline constexpr uint8_t kLeftFace = 2;

// Four screen points; P0..P3 take the tile's (left, top), (right, top),
// (right, bottom), (left, bottom).
using FaceQuad = std::array<ImVec2, 4>;

// The isometric square of an icon rectangle: side s (the smaller of width and
// height), centre, and unit k = s / 6. Block points run -1.5..1.5 on each
// axis, in cells, y up.
struct IsoFrame {
  float s = 0;
  float k = 0;
  ImVec2 centre;

  static IsoFrame of(ImVec2 min, ImVec2 max);
  ImVec2 project(float x, float y, float z) const {
    return {centre.x + (x - z) * k, centre.y + ((x + z) * 0.5f - y) * k};
  }
};

// The corners of one visible face of the box lo..hi (block coordinates), in
// face-quad order, projected.
FaceQuad box_face(const IsoFrame& frame, uint8_t face, std::array<float, 3> lo, std::array<float, 3> hi);

// The untextured colour of a material (opaque).
std::array<uint8_t, 4> base_colour(MaterialId material);
// That colour scaled by the face's factor (1, 0.78, 0.6 for top, right, left).
std::array<uint8_t, 4> face_colour(MaterialId material, uint8_t face);

// The occupied cells (index x + 3y + 9z) in painting order: far cells first
// (ascending x + y + z), ties in index order.
std::vector<uint8_t> cells_far_to_near(uint32_t mask);

// Chooses the kind of icon and paints it. `cells` counts only with exactly 27
// entries; a mask of 0 is a whole block.
void paint_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material,
                uint32_t mask, std::span<const MaterialId> cells = {});

void paint_flat_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material);
void paint_cube_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material);
void paint_partial_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max, MaterialId material,
                        uint32_t mask);
void paint_cells_icon(const IconContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max,
                      std::span<const MaterialId> cells);
void paint_model_icon(ImDrawList& painter, ImVec2 min, ImVec2 max, const ModelIcon& icon);
void draw_face(ImDrawList& painter, const FaceQuad& quad, const IconContext& context, MaterialId material,
               uint8_t face);

}  // namespace varnok::client::icons
