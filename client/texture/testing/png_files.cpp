/*
 * Builds PNG files byte by byte, without libpng, so that tests can also write files an ordinary
 * encoder would refuse to make. write_png lays down the signature and then passes each part to
 * chunk, which adds length and checksum. Pixel rows get their filter bytes first and are then
 * wrapped by zlib_stored, which compresses nothing. Nothing here checks that the header agrees
 * with the rows.
 */
#include "client/texture/testing/png_files.h"

#include <algorithm>
#include <array>

namespace varnok::client::texture::testing {
namespace {

// Returns the running value without the final inversion; chunk applies that itself.
uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step for each bit of the index, low bit first, which is why the polynomial is in its
      // reflected form.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  // The length counts the data alone, while the checksum below covers the type and the data.
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

}  // namespace

std::vector<uint8_t> zlib_stored(const std::vector<uint8_t>& raw) {
  // Read as one big-endian number, these two bytes must be a multiple of 31: 0x7801 is 31 * 991.
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // The body runs at least once, so empty input still gets the final block a stream needs.
  do {
    // A stored block's length field has 16 bits. 70000 bytes become blocks of 65535 and 4465, and
    // only the second is marked last.
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);
    // The length goes low byte first and is followed by its complement: 132 is written as 84 00 7B
    // FF.
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
  } while (at < raw.size());
  // The Adler-32 sum of the unpacked bytes. Both halves stay below 65521, so each fits its 16
  // bits.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

std::vector<uint8_t> write_png(const RawPng& png, const std::vector<Chunk>& extra) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  put_be32(header, png.width);
  put_be32(header, png.height);
  // The three zeros are compression method, filter method and no interlacing.
  header.insert(header.end(), {png.bit_depth, png.colour_type, 0, 0, 0});
  chunk(out, "IHDR", header);
  for (const auto& [type, data] : extra) chunk(out, type.c_str(), data);
  if (!png.palette.empty()) chunk(out, "PLTE", png.palette);
  if (!png.transparency.empty()) chunk(out, "tRNS", png.transparency);
  if (png.header_only) {
    // A reader stops at the first image data chunk before it looks inside.
    chunk(out, "IDAT", {0x78, 0x01});
  } else {
    // The row length is taken from the data, not from width and depth, so `rows` must divide
    // evenly by the height.
    const size_t row_bytes = png.height == 0 ? 0 : png.rows.size() / png.height;
    std::vector<uint8_t> filtered;
    filtered.reserve(png.rows.size() + png.height);
    for (uint32_t y = 0; y < png.height; ++y) {
      filtered.push_back(0);
      filtered.insert(filtered.end(), png.rows.begin() + static_cast<long>(y * row_bytes),
                      png.rows.begin() + static_cast<long>((y + 1) * row_bytes));
    }
    chunk(out, "IDAT", zlib_stored(filtered));
  }
  chunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> gradient_png(uint32_t width, uint32_t height) {
  RawPng png{width, height, 8, 6, {}, {}, {}, false};
  png.rows.reserve(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      png.rows.insert(png.rows.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
    }
  }
  return write_png(png);
}

}  // namespace varnok::client::texture::testing
