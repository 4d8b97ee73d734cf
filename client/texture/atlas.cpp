/*
 * Lays the slots' pictures out in a square grid of tiles, derives the mip levels from it and turns
 * alpha masks into pixel rectangles. Between build_atlas() and atlas_mips() the owner may mark
 * slots see-through or point them at shared tiles. atlas_mips() works on a copy, and its order
 * matters: bleeding changes level 0 before the halvings read it, and coverage is raised once all
 * levels exist, so a raised alpha never feeds the next halving.
 */
#include "client/texture/atlas.h"

#include <algorithm>
#include <cstring>

namespace varnok::client::texture {

namespace {

constexpr uint32_t kPictureSide = 16;
constexpr uint32_t kTileTexels = kTileSize * kTileSize;
// Colour spreads one texel sideways, up or down per pass. The longest way through a 32x32 tile,
// corner to corner, is 31 + 31 = 62 steps, so 64 passes fill a tile that has even one visible
// texel.
constexpr int kMaxBleedPasses = 64;

// Zero slots count as one, so the image always has at least one tile. For 5 slots n goes 1, 2, 4
// and stops, as 4 * 4 holds them.
uint32_t tiles_per_row_for(uint32_t slot_count) {
  const uint32_t need = std::max<uint32_t>(slot_count, 1);
  uint32_t n = 1;
  while (n * n < need) n *= 2;
  return n;
}

// Reads fixed 16x16 positions, so the picture must already have that size. Column 0 is the lowest
// bit: a row solid only in columns 0 and 15 gives 0x8001.
SlotMask mask_of(const Image& picture) {
  SlotMask mask{};
  for (uint32_t r = 0; r < kPictureSide; ++r) {
    for (uint32_t c = 0; c < kPictureSide; ++c) {
      if (picture.pixels[(r * kPictureSide + c) * 4 + 3] >= 128) mask[r] |= static_cast<uint16_t>(1u << c);
    }
  }
  return mask;
}

// Texel offset of tile `tile`'s top-left corner in an image `side` texels wide
// whose tiles are `tile_side` texels.
size_t tile_origin(uint32_t tile, uint32_t tiles_per_row, uint32_t tile_side, uint32_t side) {
  const uint32_t column = tile % tiles_per_row;
  const uint32_t row = tile / tiles_per_row;
  // The factor 4 makes this an offset in bytes. Tile 5 with 4 tiles per row, 32-texel tiles and a
  // side of 128 is at column 1, row 1: (4096 + 32) * 4 = 16512.
  return (size_t{row} * tile_side * side + size_t{column} * tile_side) * 4;
}

// Spreads the colour of visible texels into the transparent ones around
// them, alpha untouched, so filtering never mixes in black.
void bleed_tile(Image& image, uint32_t tile, uint32_t tiles_per_row) {
  const size_t origin = tile_origin(tile, tiles_per_row, kTileSize, image.width);
  const size_t row_bytes = size_t{image.width} * 4;
  std::array<std::array<uint8_t, 4>, kTileTexels> texels;
  std::array<bool, kTileTexels> known;
  for (uint32_t y = 0; y < kTileSize; ++y) {
    for (uint32_t x = 0; x < kTileSize; ++x) {
      const uint8_t* p = &image.pixels[origin + y * row_bytes + x * 4];
      std::memcpy(texels[y * kTileSize + x].data(), p, 4);
      // Any alpha above 0 counts as visible here, not the mask's 128, so faint texels keep their
      // own colour and pass it on.
      known[y * kTileSize + x] = p[3] > 0;
    }
  }
  std::array<std::array<uint8_t, 3>, kTileTexels> fresh;
  // The unknown texels in row order; each pass visits only these.
  std::vector<uint32_t> unknown;
  unknown.reserve(kTileTexels);
  for (uint32_t at = 0; at < kTileTexels; ++at) {
    if (!known[at]) unknown.push_back(at);
  }
  std::vector<uint32_t> coloured;
  std::vector<uint32_t> still_unknown;
  coloured.reserve(unknown.size());
  still_unknown.reserve(unknown.size());
  for (int pass = 0; pass < kMaxBleedPasses && !unknown.empty(); ++pass) {
    coloured.clear();
    still_unknown.clear();
    for (uint32_t at : unknown) {
      const uint32_t x = at % kTileSize;
      const uint32_t y = at / kTileSize;
      uint32_t sum[3] = {0, 0, 0};
      uint32_t count = 0;
      auto take = [&](uint32_t n) {
        if (!known[n]) return;
        for (int c = 0; c < 3; ++c) sum[c] += texels[n][c];
        ++count;
      };
      // The four edge tests keep the spread inside the tile; without them at - 1 in column 0 would
      // be the last texel of the row above.
      if (x > 0) take(at - 1);
      if (x + 1 < kTileSize) take(at + 1);
      if (y > 0) take(at - kTileSize);
      if (y + 1 < kTileSize) take(at + kTileSize);
      if (count == 0) {
        still_unknown.push_back(at);
        continue;
      }
      for (int c = 0; c < 3; ++c) fresh[at][c] = static_cast<uint8_t>(sum[c] / count);
      coloured.push_back(at);
    }
    // While a tile has a known texel, some unknown one touches it, so an empty pass means the tile
    // is wholly transparent and keeps its colours.
    if (coloured.empty()) break;
    // Written after the pass, so a texel coloured now is not a source until the next.
    for (uint32_t at : coloured) {
      std::memcpy(texels[at].data(), fresh[at].data(), 3);
      known[at] = true;
    }
    unknown.swap(still_unknown);
  }
  for (uint32_t y = 0; y < kTileSize; ++y) {
    for (uint32_t x = 0; x < kTileSize; ++x) {
      std::memcpy(&image.pixels[origin + y * row_bytes + x * 4], texels[y * kTileSize + x].data(), 3);
    }
  }
}

// Combines up to four texels of the level before: alpha is their mean, colour
// their mean weighted by alpha (the plain mean when every alpha is 0).
template <uint32_t kCount>
void combine(const uint8_t* const* texels, uint32_t count, uint8_t* out) {
  // A kCount of 0 means the number is known only at run time; the usual four texels get a constant
  // count and divisor.
  const uint32_t n = kCount == 0 ? count : kCount;
  uint32_t alpha_sum = 0;
  uint32_t weighted[3] = {0, 0, 0};
  uint32_t plain[3] = {0, 0, 0};
  bool same_alpha = true;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = texels[i];
    alpha_sum += p[3];
    same_alpha = same_alpha && p[3] == texels[0][3];
    for (int c = 0; c < 3; ++c) {
      weighted[c] += uint32_t{p[c]} * p[3];
      plain[c] += p[c];
    }
  }
  // Equal alphas weigh every texel alike: the weighted mean is the plain one.
  const bool even_alpha = alpha_sum == 0 || same_alpha;
  // An alpha sum of 0 takes the plain branch, so there is no division by zero. Reds 64, 80, 64, 80
  // with alphas 255, 0, 255, 0 give 32640 / 510 = 64, where the plain mean would be 72; the alpha
  // becomes 510 / 4 = 127.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(even_alpha ? plain[c] / n : weighted[c] / alpha_sum);
  out[3] = static_cast<uint8_t>(alpha_sum / n);
}

Image half_level(const Image& from) {
  const uint32_t width = std::max<uint32_t>(from.width / 2, 1);
  const uint32_t height = std::max<uint32_t>(from.height / 2, 1);
  Image out = new_image(width, height, {0, 0, 0, 0});
  const size_t row_bytes = size_t{from.width} * 4;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = &out.pixels[(size_t{y} * width + x) * 4];
      const uint8_t* texels[4];
      uint32_t count = 0;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const uint32_t sx = 2 * x + dx;
          const uint32_t sy = 2 * y + dy;
          if (sx < from.width && sy < from.height) texels[count++] = &from.pixels[sy * row_bytes + size_t{sx} * 4];
        }
      }
      if (count == 4) {
        combine<4>(texels, 4, q);
      } else {
        // Reached only where a side is already 1 texel long and so has no second row or column to
        // read.
        combine<0>(texels, count, q);
      }
    }
  }
  return out;
}

// The share of a square's texels that would reach alpha 128 after scaling by `factor`.
float coverage(const Image& level, size_t origin, uint32_t side, float factor) {
  uint32_t hits = 0;
  const size_t row_bytes = size_t{level.width} * 4;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const float alpha = level.pixels[origin + y * row_bytes + x * 4 + 3];
      if (std::min(alpha * factor, 255.0f) >= 128.0f) ++hits;
    }
  }
  return static_cast<float>(hits) / static_cast<float>(side * side);
}

// Raises a cut-out tile's alpha on one level until it covers as much as it
// does on level 0, so leaves and grass do not thin away in the distance.
void keep_coverage(Image& level, uint32_t tile, uint32_t tiles_per_row, uint32_t side, float target) {
  const size_t origin = tile_origin(tile, tiles_per_row, side, level.width);
  // Alpha is only ever raised: a tile that covers enough already is left as it is.
  if (coverage(level, origin, side, 1.0f) >= target) return;
  float factor = 32.0f;
  // If even 32 falls short, 32 is used anyway. It lifts alpha 4 to exactly 128, so fainter texels
  // cannot be made to count.
  if (coverage(level, origin, side, 32.0f) >= target) {
    float low = 1.0f;
    float high = 32.0f;
    // Throughout, high reaches the target and low does not, so ending on high keeps the promise. A
    // lone texel of alpha 36 needs about 3.56; eight halvings end at about 3.66, which makes it
    // 131.
    for (int step = 0; step < 8; ++step) {
      const float mid = (low + high) / 2.0f;
      if (coverage(level, origin, side, mid) >= target) {
        high = mid;
      } else {
        low = mid;
      }
    }
    factor = high;
  }
  const size_t row_bytes = size_t{level.width} * 4;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      uint8_t& alpha = level.pixels[origin + y * row_bytes + x * 4 + 3];
      // Rounding down loses no texel that coverage() counted, since a product of 128 or more stays
      // at least 128; the cap keeps the value within a byte.
      alpha = static_cast<uint8_t>(std::min(static_cast<float>(alpha) * factor, 255.0f));
    }
  }
}

}  // namespace

Atlas build_atlas(const std::vector<std::optional<Image>>& pictures, uint32_t slot_count) {
  Atlas atlas;
  atlas.tiles_per_row = tiles_per_row_for(slot_count);
  const uint32_t side = atlas.tiles_per_row * kTileSize;
  atlas.image = new_image(side, side, {0, 0, 0, 0});
  atlas.slot_tiles.reserve(slot_count);
  atlas.see_through.reserve(slot_count);
  atlas.masks.reserve(slot_count);
  const size_t row_bytes = size_t{side} * 4;
  for (uint32_t slot = 0; slot < slot_count; ++slot) {
    const bool has_picture = slot < pictures.size() && pictures[slot].has_value();
    const Image picture = has_picture ? to_16x16(*pictures[slot]) : missing_texture_chequer();
    if (has_picture) ++atlas.textured_slots;
    atlas.masks.push_back(mask_of(picture));
    const size_t origin = tile_origin(slot, atlas.tiles_per_row, kTileSize, side);
    for (uint32_t y = 0; y < kTileSize; ++y) {
      // Clamped as a signed number, so the border before the picture lands on its first row: y = 2
      // gives -6 and then 0, y = 20 gives 12, and y = 31 gives 23 and then 15.
      const uint32_t py = std::clamp<int32_t>(static_cast<int32_t>(y) - kTileInset, 0, kPictureSide - 1);
      for (uint32_t x = 0; x < kTileSize; ++x) {
        const uint32_t px = std::clamp<int32_t>(static_cast<int32_t>(x) - kTileInset, 0, kPictureSide - 1);
        std::memcpy(&atlas.image.pixels[origin + y * row_bytes + x * 4], &picture.pixels[(py * kPictureSide + px) * 4],
                    4);
      }
    }
    atlas.slot_tiles.push_back(slot);
    atlas.see_through.push_back(0);
  }
  return atlas;
}

std::vector<Image> atlas_mips(const Atlas& atlas) {
  // Slots may share a tile, and a tile past the grid is never touched.
  const uint32_t slots = static_cast<uint32_t>(std::min(atlas.see_through.size(), atlas.slot_tiles.size()));
  const size_t tile_count = size_t{atlas.tiles_per_row} * atlas.tiles_per_row;
  std::vector<Image> levels;
  levels.reserve(kMaxAtlasLevels);
  levels.push_back(atlas.image);
  // The owner can change the atlas, so the per-tile steps, which index by the grid, run only if
  // the image matches it exactly; otherwise the levels are plain halvings.
  const bool whole_tiles = atlas.image.width == atlas.tiles_per_row * kTileSize &&
                           atlas.image.height == atlas.image.width &&
                           atlas.image.pixels.size() == size_t{atlas.image.width} * atlas.image.height * 4;
  if (whole_tiles) {
    for (uint32_t slot = 0; slot < slots; ++slot) {
      // Any nonzero mark bleeds, while the coverage step below takes only 1. Bleeding a shared
      // tile twice gives the same result, because alpha, which decides the sources, is unchanged.
      if (atlas.see_through[slot] != 0 && atlas.slot_tiles[slot] < tile_count) {
        bleed_tile(levels[0], atlas.slot_tiles[slot], atlas.tiles_per_row);
      }
    }
  }
  while (levels.size() < kMaxAtlasLevels && (levels.back().width > 1 || levels.back().height > 1)) {
    levels.push_back(half_level(levels.back()));
  }
  if (!whole_tiles) return levels;

  for (uint32_t slot = 0; slot < slots; ++slot) {
    const uint32_t tile = atlas.slot_tiles[slot];
    if (atlas.see_through[slot] != 1 || tile >= tile_count) continue;
    const size_t origin = tile_origin(tile, atlas.tiles_per_row, kTileSize, levels[0].width);
    uint32_t solid = 0;
    for (uint32_t y = 0; y < kTileSize; ++y) {
      for (uint32_t x = 0; x < kTileSize; ++x) {
        if (levels[0].pixels[origin + (size_t{y} * levels[0].width + x) * 4 + 3] >= 128) ++solid;
      }
    }
    // Measured over the whole tile, border included, because keep_coverage() measures the smaller
    // levels the same way.
    const float target = static_cast<float>(solid) / static_cast<float>(kTileTexels);
    if (target == 0.0f) continue;
    for (size_t k = 1; k < levels.size(); ++k) {
      // The tile's side shrinks 16, 8, 4, 2, 1 for levels 1 to 5. A seventh level would make it 0,
      // and coverage() divides by its square.
      keep_coverage(levels[k], tile, atlas.tiles_per_row, kTileSize >> k, target);
    }
  }
  return levels;
}

std::vector<PixelCell> opaque_pixel_cells(const SlotMask& mask) {
  // A fiftieth of a pixel's width of 1/16.
  constexpr float kInset = 0.00125f;
  std::vector<PixelCell> cells;
  for (uint32_t r = 0; r < 16; ++r) {
    for (uint32_t c = 0; c < 16; ++c) {
      if ((mask[r] >> c & 1u) == 0) continue;
      const float fc = static_cast<float>(c);
      const float fr = static_cast<float>(r);
      // Rows count downwards but centre_y points up, hence 15.5 - fr: row 0 gives 15.5 / 8 - 1 =
      // 0.9375 and row 15 gives -0.9375. Column 0 spans 0.00125 to 0.06125, with its centre at
      // -0.9375.
      cells.push_back(PixelCell{fc / 16.0f + kInset, fr / 16.0f + kInset, (fc + 1.0f) / 16.0f - kInset,
                                (fr + 1.0f) / 16.0f - kInset, (fc + 0.5f) / 8.0f - 1.0f, (15.5f - fr) / 8.0f - 1.0f});
    }
  }
  return cells;
}

}  // namespace varnok::client::texture
