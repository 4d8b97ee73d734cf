// PNG files for tests, written chunk by chunk so that any colour type, bit
// depth and header (also one that lies about its size) can be made.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnok::client::texture::testing {

struct RawPng {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 8;
  // 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
  uint8_t colour_type = 6;
  // Scanlines without filter bytes; one filter byte (none) is added per row.
  std::vector<uint8_t> rows;
  std::vector<uint8_t> palette;       // PLTE: 3 bytes an entry
  std::vector<uint8_t> transparency;  // tRNS
  // Only the start of the image data, for headers that must be refused
  // before any pixel data is read.
  bool header_only = false;
};

// A chunk's type (four letters) and contents.
using Chunk = std::pair<std::string, std::vector<uint8_t>>;

// `extra` chunks (gAMA, sRGB, iCCP, ...) are written right after the header,
// in their order.
std::vector<uint8_t> write_png(const RawPng& png, const std::vector<Chunk>& extra = {});

// `raw` as a zlib stream of stored (uncompressed) blocks, as iCCP and zTXt
// contents need.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw);

// An 8-bit RGBA file of width x height texels, each (x, y, 7, 255) mod 256.
std::vector<uint8_t> gradient_png(uint32_t width, uint32_t height);

}  // namespace varnok::client::texture::testing
