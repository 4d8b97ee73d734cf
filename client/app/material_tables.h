// What the session knows of each material once the server's material table is
// installed: per-material lookups for meshing, prediction, targeting and the
// interface, and the lookup part of the installed block atlas, which turns a
// material or a stack into atlas rectangles. Every table is rebuilt from
// scratch by each installation; maps and sets iterate by ascending id.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/mesher/draw_sets.h"
#include "client/texture/atlas.h"
#include "core/cells.h"
#include "core/inventory/stack.h"
#include "core/phys/voxel_world.h"

namespace varnok::client {

// An atlas rectangle: left, top, right, bottom, 0..1, top rows first.
using AtlasRect = std::array<float, 4>;
// The whole atlas: what every lookup answers while no atlas is installed.
inline constexpr AtlasRect kWholeAtlas{0, 0, 1, 1};

// A stack as shown in a slot or held in a hand.
struct ItemSprite {
  bool present = false;
  AtlasRect rect{};
  // Present only for a stack of 27 cell materials.
  std::optional<std::array<AtlasRect, 27>> cell_rects;
  // Drawn as a flat picture: no cells of its own, and an item material.
  bool flat = false;
  // The material's opaque pixels, when the atlas has a mask for it.
  std::optional<texture::SlotMask> mask;
  // 27 bits, one per occupied cell.
  uint32_t occupancy = 0;
  // Passed through from the caller.
  float swap_progress = 0;
};

// The installed atlas's lookup part, indexed by material id (a material's
// atlas slot is its id). Empty tiles mean that no atlas is installed.
struct AtlasLookup {
  std::vector<uint32_t> tiles;
  std::vector<texture::SlotMask> masks;
  uint32_t tiles_per_row = 1;

  static AtlasLookup of(const texture::Atlas& atlas);

  bool installed() const { return !tiles.empty(); }
  // The 16x16 picture inside the material's tile; a material past the tile
  // array draws tile 0, and with no atlas the whole texture.
  AtlasRect tile_rect(MaterialId material) const;
  // One rectangle per cell, only for exactly 27 cells.
  std::optional<std::array<AtlasRect, 27>> block_uv_rects(std::span<const MaterialId> cells) const;
  // `items` is the set of materials drawn as flat pictures.
  ItemSprite item_sprite(std::optional<Stack> stack, float swap_progress, const std::set<MaterialId>& items) const;
};

// Icon data of a block-model material, built by the interface.
struct ModelIcon;
using ModelIconCache = std::map<MaterialId, std::shared_ptr<const ModelIcon>>;

struct MaterialTables {
  // Qualified ids ("meadow:grass").
  std::map<MaterialId, std::string> names;
  // What players are shown: the name a material registered, else its id.
  std::map<MaterialId, std::string> display_names;
  std::map<MaterialId, std::string> step_sounds;
  // Materials that are items, drawn as flat pictures.
  std::set<MaterialId> items;
  MaterialDrawSets draw_sets;
  // Materials that come off as a whole block.
  std::set<MaterialId> whole;
  std::map<MaterialId, std::string> block_models;
  // Depth and rate of flickering lights.
  std::map<MaterialId, std::pair<uint8_t, uint8_t>> flicker;
  // Billboards and crossed cards.
  std::set<MaterialId> sprites;
  // Ascending, for movement prediction and particles.
  std::vector<MaterialId> passable;
  // Ascending by material; only grips other than exactly 1.
  std::vector<MaterialFriction> friction;
  AtlasLookup atlas;
  // Slots of the installed atlas that had a picture of their own.
  uint32_t atlas_texture_count = 0;
  // Set by each installation; the frame loop hands the new atlas to the
  // interface and clears it.
  bool atlas_changed = false;
  std::shared_ptr<const ModelIconCache> model_icons = std::make_shared<const ModelIconCache>();
};

}  // namespace varnok::client
