/*
 * Finds the embedded icon by name and decodes it with libpng's simplified API, refusing unsuitable
 * layouts and sizes before any pixel memory is allocated.
 */
#include "client/program/icon.h"

#include <png.h>

#include <utility>

namespace varnok::client::program {

namespace icon_files {
const std::vector<std::pair<std::string_view, std::string_view>>& embedded_files();
}  // namespace icon_files

namespace {
constexpr uint32_t kMaxSide = 256;
}  // namespace

std::string_view icon_png() {
  for (const auto& [name, bytes] : icon_files::embedded_files()) {
    if (name == "icon.png") return bytes;
  }
  // An empty view means no such entry; decode_icon turns it into none, since libpng refuses empty
  // input.
  return {};
}

std::optional<IconImage> decode_icon(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The file itself must be 8-bit RGBA: no conversion from other layouts.
  bool rgba8 = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 && (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 &&
               (image.format & PNG_FORMAT_FLAG_LINEAR) == 0 && (image.format & PNG_FORMAT_FLAG_COLORMAP) == 0;
  if (!rgba8 || image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Set after the layout check, because begin_read put the file's own format in this field.
  image.format = PNG_FORMAT_RGBA;
  IconImage out;
  out.width = image.width;
  out.height = image.height;
  // Four bytes a pixel, so at most 256 * 256 * 4 = 262144 bytes. The row stride of 0 passed below
  // means tightly packed rows.
  out.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace varnok::client::program
