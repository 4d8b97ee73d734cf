#include "client/texture/decode.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/panic.h"

namespace varnok::client::texture {

std::string TextureError::message() const {
  switch (kind) {
    case Kind::TooLarge:
      return "texture declares " + std::to_string(width) + "x" + std::to_string(height) + ", over the " +
             std::to_string(kMaxSide) +
             "px limit. Refused before decoding: a header claiming huge dimensions costs 40 bytes to send and "
             "gigabytes to honour.";
    case Kind::TooManyBytes:
      return "texture would decode to " + std::to_string(bytes) + " bytes, over the " +
             std::to_string(kMaxDecodedBytes) + "-byte limit";
    case Kind::NotPng: return "texture is not a decodable PNG: " + text;
    case Kind::DecoderPanicked: return "the texture decoder panicked; this texture has been disabled";
  }
  return {};
}

namespace {

// Frees libpng's reading state on every path out.
struct ImageReader {
  png_image image;
  ImageReader() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~ImageReader() { png_image_free(&image); }
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  std::string reason() const {
    return image.message[0] != '\0' ? std::string(image.message) : std::string("unknown decoder failure");
  }
};

}  // namespace

Result<Image, TextureError> decode_png(std::span<const uint8_t> bytes) {
  ImageReader reader;
  // Reads the signature and the header chunks only; no pixel memory yet.
  if (png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size()) == 0) {
    return TextureError::not_png(reader.reason());
  }
  const uint32_t width = reader.image.width;
  const uint32_t height = reader.image.height;
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    return TextureError::too_large(width, height);
  }
  const uint64_t texels = uint64_t{width} * height;
  if (texels * 4 > kMaxDecodedBytes) return TextureError::too_many_bytes(texels * 4);

  Image out;
  out.width = width;
  out.height = height;
  if ((reader.image.format & PNG_FORMAT_FLAG_LINEAR) != 0) {
    // A 16-bit file: asking for 8-bit output would pass its channels through
    // a gamma curve, so take them at full width and keep the high byte. The
    // wide form carries colour multiplied by alpha, which is undone here.
    // That form is the decoder's working memory, twice the output, and is
    // held to the same limit before it is allocated.
    if (texels * 8 > kMaxDecodedBytes) return TextureError::too_many_bytes(texels * 8);
    reader.image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    std::vector<uint16_t> wide(texels * 4, 0);
    if (png_image_finish_read(&reader.image, nullptr, wide.data(), 0, nullptr) == 0) {
      return TextureError::not_png(reader.reason());
    }
    out.pixels.resize(texels * 4);
    for (size_t i = 0; i < wide.size(); i += 4) {
      const uint32_t alpha = wide[i + 3];
      for (size_t c = 0; c < 3; ++c) {
        const uint32_t straight =
            alpha == 0 ? 0 : std::min<uint32_t>(65535, (uint32_t{wide[i + c]} * 65535 + alpha / 2) / alpha);
        out.pixels[i + c] = static_cast<uint8_t>(straight >> 8);
      }
      out.pixels[i + 3] = static_cast<uint8_t>(alpha >> 8);
    }
    return out;
  }
  // libpng expands palettes, low bit depths, grey and transparency chunks
  // itself when asked for 8-bit RGBA.
  reader.image.format = PNG_FORMAT_RGBA;
  out.pixels.assign(PNG_IMAGE_SIZE(reader.image), 0);
  if (out.pixels.size() != texels * 4) return TextureError::not_png("unexpected output layout");
  if (png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    return TextureError::not_png(reader.reason());
  }
  return out;
}

Result<Image, TextureError> decode_png_guarded(std::span<const uint8_t> bytes) {
  try {
    return decode_png(bytes);
  } catch (const Panic&) {
    return TextureError::decoder_panicked();
  } catch (const std::bad_alloc&) {
    // Allocations within the limits are small enough that failing them means
    // the process is out of memory.
    throw;
  } catch (...) {
    return TextureError::decoder_panicked();
  }
}

Image new_image(uint32_t width, uint32_t height, std::array<uint8_t, 4> fill) {
  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(size_t{width} * height * 4);
  for (size_t i = 0; i < out.pixels.size(); i += 4) std::memcpy(&out.pixels[i], fill.data(), 4);
  return out;
}

Image missing_texture_chequer() {
  Image out = new_image(16, 16, {0, 0, 0, 255});
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      if (((x / 4) + (y / 4)) % 2 == 1) {
        uint8_t* p = &out.pixels[(y * 16 + x) * 4];
        p[0] = 255;
        p[2] = 255;
      }
    }
  }
  return out;
}

Image to_16x16(const Image& image) {
  if (image.width == 16 && image.height == 16 && image.pixels.size() == 16 * 16 * 4) return image;
  Image out = new_image(16, 16, {255, 0, 255, 255});
  if (image.width == 0 || image.height == 0) return out;
  for (uint32_t y = 0; y < 16; ++y) {
    const auto sy = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{y} * image.height / 16, image.height - 1));
    for (uint32_t x = 0; x < 16; ++x) {
      const auto sx = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x} * image.width / 16, image.width - 1));
      const size_t from = (size_t{sy} * image.width + sx) * 4;
      // A picture shorter than its declared size leaves the magenta texel.
      if (from + 4 > image.pixels.size()) continue;
      std::memcpy(&out.pixels[(y * 16 + x) * 4], &image.pixels[from], 4);
    }
  }
  return out;
}

}  // namespace varnok::client::texture
