// The block atlas: one square RGBA8 picture holding the 16x16 picture of
// every material slot, so the whole world draws from a single texture, and
// the mip chain the renderer uploads with it.
//
// Tile geometry, which every user of the atlas relies on: a tile is 32x32
// texels; tile t lies at column t % tiles_per_row, row t / tiles_per_row; the
// slot's picture sits at an 8-texel inset (texels 8 to 23 on both axes) and
// the border repeats the picture's nearest edge texel, so filtering across
// the picture's edge never reaches the neighbouring tile. Slot s uses tile s as built;
// unused tiles are transparent black. Built on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/texture/decode.h"

namespace varnok::client::texture {

inline constexpr uint32_t kTileSize = 32;
inline constexpr uint32_t kTileInset = 8;
// Level 0 and five halvings: level 5 holds one texel per tile.
inline constexpr std::size_t kMaxAtlasLevels = 6;

// Bit c of row r: texel (c, r) of a slot's 16x16 picture has alpha >= 128.
using SlotMask = std::array<uint16_t, 16>;

struct Atlas {
  Image image;
  // The tile of each slot; the slot itself as built, and an owner may point
  // slots at shared tiles (the world shader finds a slot's tile through the
  // material tints).
  std::vector<uint32_t> slot_tiles;
  // 0 as built; the owner sets 1 for cut-out, billboard and item slots, which
  // the mip chain then bleeds and keeps the coverage of (a shared tile needs
  // it on one of its slots).
  std::vector<uint8_t> see_through;
  std::vector<SlotMask> masks;
  // Slots that had a picture of their own rather than the chequer.
  uint32_t textured_slots = 0;
  // A power of two.
  uint32_t tiles_per_row = 1;
};

// One opaque pixel of a slot's picture: its rectangle within the picture (0
// to 1, left to right and top to bottom, inset slightly so sampling stays
// inside the pixel) and its centre in -1..1, x to the right, y upwards.
struct PixelCell {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float centre_x = 0;
  float centre_y = 0;
};

// `pictures[s]` is slot s's decoded picture of any size, or nothing when the
// texture is missing or undecodable (the slot then shows the chequer).
// Slots beyond `pictures` have no picture.
Atlas build_atlas(const std::vector<std::optional<Image>>& pictures, uint32_t slot_count);

// Level 0 first, at most kMaxAtlasLevels. See-through slots are bled first so
// filtering never pulls in black, colours are averaged by alpha, and the
// alpha of cut-out slots is raised per level to keep their level-0 coverage.
std::vector<Image> atlas_mips(const Atlas& atlas);

// One cell per set bit, rows from the top, bits from the least significant.
std::vector<PixelCell> opaque_pixel_cells(const SlotMask& mask);

}  // namespace varnok::client::texture
