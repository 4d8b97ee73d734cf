/*
 * Copies an atlas's tile and mask tables into a lookup, then answers from that copy. A sprite
 * rests on tile_rect, called directly for the stack's material and through block_uv_rects for its
 * cells, so the same fallbacks cover both.
 */
#include "client/app/material_tables.h"

#include <algorithm>

namespace varnok::client {

namespace {

// Bits of a block's 27 cells: a loose material fills its block.
constexpr uint32_t kWholeBlock = 0x7FFFFFF;

}  // namespace

AtlasLookup AtlasLookup::of(const texture::Atlas& atlas) {
  AtlasLookup out;
  out.tiles = atlas.slot_tiles;
  out.masks = atlas.masks;
  out.tiles_per_row = std::max<uint32_t>(atlas.tiles_per_row, 1);
  return out;
}

AtlasRect AtlasLookup::tile_rect(MaterialId material) const {
  if (!installed()) return kWholeAtlas;
  // The members are public and can be set without of(), so the divisor is clamped again here. With
  // 4 tiles per row, tile 6 gives column 2, row 1.
  const uint32_t per_row = std::max<uint32_t>(tiles_per_row, 1);
  const uint32_t tile = material < tiles.size() ? tiles[material] : 0;
  const uint32_t column = tile % per_row;
  const uint32_t row = tile / per_row;
  // One side length divides both axes, so the atlas is taken to be square.
  const auto side = static_cast<float>(per_row * texture::kTileSize);
  const auto at = [side](uint32_t tiles_in, uint32_t texels) {
    return static_cast<float>(tiles_in * texture::kTileSize + texels) / side;
  };
  constexpr uint32_t kFar = texture::kTileInset + 16;
  return {at(column, texture::kTileInset), at(row, texture::kTileInset), at(column, kFar), at(row, kFar)};
}

std::optional<std::array<AtlasRect, 27>> AtlasLookup::block_uv_rects(std::span<const MaterialId> cells) const {
  if (cells.size() != 27) return std::nullopt;
  std::array<AtlasRect, 27> out;
  for (size_t i = 0; i < 27; ++i) out[i] = tile_rect(cells[i]);
  return out;
}

ItemSprite AtlasLookup::item_sprite(std::optional<Stack> stack, float swap_progress,
                                    const std::set<MaterialId>& items) const {
  ItemSprite sprite;
  sprite.swap_progress = swap_progress;
  // An empty slot returns after swap_progress is set, so the swap still reaches the caller.
  if (!stack) return sprite;
  sprite.present = true;
  sprite.rect = tile_rect(stack->material);
  if (stack->cells) {
    sprite.cell_rects = block_uv_rects(stack->cells->cells);
    sprite.occupancy = stack->cells->occupancy_mask();
  } else {
    sprite.flat = items.contains(stack->material);
    sprite.occupancy = stack->shape.value_or(kWholeBlock);
  }
  // Checked apart from tiles, as the two arrays may differ in length.
  if (stack->material < masks.size()) sprite.mask = masks[stack->material];
  return sprite;
}

}  // namespace varnok::client
