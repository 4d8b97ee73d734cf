#include "client/texture/decode.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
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

// Everything libpng's callbacks touch. Only trivially destructible members:
// a decoder error leaves through longjmp, which runs no destructors.
struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  char reason[192] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->reason, sizeof read->reason, "%s", message != nullptr ? message : "unknown decoder failure");
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) change nothing in the picture
// and must not reach standard error.
void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep into, size_t count) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  if (count > read->size - read->at) png_error(png, "the file ends early");
  std::memcpy(into, read->data + read->at, count);
  read->at += count;
}

// Frees libpng's reading state on every path out.
struct Reader {
  PngRead read;
  ~Reader() { png_destroy_read_struct(&read.png, &read.info, nullptr); }
};

// The colour chunks are dropped unread: the texel values are the file's own
// numbers, never passed through a gamma curve or a colour profile, and a
// profile is not decompressed for nothing.
constexpr png_byte kIgnoredChunks[] = {'g', 'A', 'M', 'A', '\0', 's', 'R', 'G', 'B', '\0', 'i', 'C', 'C', 'P', '\0',
                                       'c', 'H', 'R', 'M', '\0', 'c', 'I', 'C', 'P', '\0'};

// Each step that can end in png_error sets its own return point and holds
// nothing that needs destroying.
bool read_header(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  // The size is judged by this module's own limits, with their own texts.
  png_set_user_limits(read.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(read.png, kMaxDecodedBytes);
  png_set_keep_unknown_chunks(read.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, 5);
  png_set_read_fn(read.png, &read, read_bytes);
  png_read_info(read.png, read.info);
  return true;
}

// Palettes and bit depths below 8 become 8-bit channels, a transparency chunk
// becomes alpha, 16-bit channels keep their high byte. No gamma step.
bool normalise(PngRead& read) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_set_expand(read.png);
  png_set_strip_16(read.png);
  png_set_interlace_handling(read.png);
  png_read_update_info(read.png, read.info);
  return true;
}

bool read_rows(PngRead& read, png_bytepp rows) {
  if (setjmp(png_jmpbuf(read.png))) return false;
  png_read_image(read.png, rows);
  return true;
}

}  // namespace

Result<Image, TextureError> decode_png(std::span<const uint8_t> bytes) {
  Reader reader;
  PngRead& read = reader.read;
  read.data = bytes.data();
  read.size = bytes.size();
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, on_error, on_warning);
  if (read.png == nullptr) throw std::bad_alloc();
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) throw std::bad_alloc();

  // Reads the signature and the header chunks only; no pixel memory yet.
  if (!read_header(read)) return TextureError::not_png(read.reason);
  const uint32_t width = png_get_image_width(read.png, read.info);
  const uint32_t height = png_get_image_height(read.png, read.info);
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    return TextureError::too_large(width, height);
  }
  const uint64_t texels = uint64_t{width} * height;
  if (texels * 4 > kMaxDecodedBytes) return TextureError::too_many_bytes(texels * 4);

  if (!normalise(read)) return TextureError::not_png(read.reason);
  const size_t row_bytes = png_get_rowbytes(read.png, read.info);
  const png_byte colour_type = png_get_color_type(read.png, read.info);
  if (row_bytes > size_t{width} * 4) return TextureError::not_png("unexpected output layout");
  std::vector<uint8_t> frame(row_bytes * height, 0);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = frame.data() + size_t{y} * row_bytes;
  if (!read_rows(read, rows.data())) return TextureError::not_png(read.reason);

  size_t channels = 0;
  const char* what = "";
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: channels = 1, what = " bytes of grey, got "; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2, what = " bytes of grey+alpha, got "; break;
    case PNG_COLOR_TYPE_RGB: channels = 3, what = " bytes of RGB, got "; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4, what = " bytes of RGBA, got "; break;
    case PNG_COLOR_TYPE_PALETTE: return TextureError::not_png("indexed colour survived normalisation");
    default: return TextureError::not_png("unknown colour type " + std::to_string(colour_type));
  }
  const size_t row_needed = size_t{width} * channels;
  if (row_bytes < row_needed) {
    return TextureError::not_png("expected " + std::to_string(row_needed * height) + what +
                                 std::to_string(frame.size()));
  }

  Image out;
  out.width = width;
  out.height = height;
  out.pixels.resize(texels * 4);
  uint8_t* to = out.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = rows[y];
    for (uint32_t x = 0; x < width; ++x, from += channels, to += 4) {
      switch (channels) {
        case 1: to[0] = to[1] = to[2] = from[0], to[3] = 255; break;
        case 2: to[0] = to[1] = to[2] = from[0], to[3] = from[1]; break;
        case 3: to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 255; break;
        default: std::memcpy(to, from, 4); break;
      }
    }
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
