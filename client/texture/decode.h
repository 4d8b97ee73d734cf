// Turning the bytes of a pushed PNG into an RGBA8 picture. The bytes come
// from servers and mods, so the declared size is judged from the header
// before a single pixel is allocated, and a failure inside the decoder
// disables that one picture instead of the client. Also the two pictures
// every block slot can fall back on: the missing-texture chequer and a
// 16x16 resample of any other size. Pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace varnok::client::texture {

// RGBA8 texels, rows from the top; `pixels` holds width * height * 4 bytes.
struct Image {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;

  friend bool operator==(const Image&, const Image&) = default;
};

// The longest side a decoded texture may have.
inline constexpr uint32_t kMaxSide = 2048;
// The most RGBA8 bytes a decoded texture may take (2,097,152 texels).
inline constexpr uint64_t kMaxDecodedBytes = 8388608;

struct TextureError {
  enum class Kind : uint8_t { TooLarge, TooManyBytes, NotPng, DecoderPanicked };
  Kind kind = Kind::NotPng;
  uint32_t width = 0;   // TooLarge: as the file declares it
  uint32_t height = 0;  // TooLarge
  uint64_t bytes = 0;   // TooManyBytes: width * height * 4
  std::string text;     // NotPng: the decoder's reason

  static TextureError too_large(uint32_t width, uint32_t height) { return {Kind::TooLarge, width, height, 0, {}}; }
  static TextureError too_many_bytes(uint64_t bytes) { return {Kind::TooManyBytes, 0, 0, bytes, {}}; }
  static TextureError not_png(std::string text) { return {Kind::NotPng, 0, 0, 0, std::move(text)}; }
  static TextureError decoder_panicked() { return {Kind::DecoderPanicked, 0, 0, 0, {}}; }

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const TextureError&, const TextureError&) = default;
};

// Decodes the first frame of a PNG into RGBA8: palettes and transparency
// chunks become alpha, grey becomes three equal channels, 16-bit channels
// keep their high byte. Texel values are the file's own: gamma, sRGB and
// colour-profile chunks are ignored.
Result<Image, TextureError> decode_png(std::span<const uint8_t> bytes);

// The same, with any failure escaping the decoder turned into
// DecoderPanicked. Every caller outside this module uses this form.
Result<Image, TextureError> decode_png_guarded(std::span<const uint8_t> bytes);

// A width x height picture with every texel `fill` (R, G, B, A).
Image new_image(uint32_t width, uint32_t height, std::array<uint8_t, 4> fill);

// 16x16, 4x4 squares of black and magenta, black in the top-left corner.
Image missing_texture_chequer();

// A 16x16 copy of `image`: unchanged when it already is 16x16, otherwise the
// nearest texel from the top-left. A picture without texels gives magenta.
Image to_16x16(const Image& image);

}  // namespace varnok::client::texture
