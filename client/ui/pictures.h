// Decoded pictures from mods and servers, keyed by content hash and made into interface textures
// only when something draws them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "client/ui/context.h"
#include "core/content_hash.h"

namespace varnok::client::ui {

// RGBA8, straight alpha, rows from the top; the byte count is exactly width * height * 4.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// One picture ready for drawing this frame.
struct PictureTexture {
  TextureId texture = 0;
  uint32_t width = 0, height = 0;
  friend bool operator==(const PictureTexture&, const PictureTexture&) = default;
};

class PictureTextures {
 public:
  // Keeps the image under the hash; a texture already made for the hash is released, so the
  // next use makes one from the new image.
  void register_picture(const ContentHash& hash, RgbaImage image);
  // The hash's texture, made on first use ("mod-picture-" + hex, premultiplied); none when no
  // picture is registered under the hash.
  std::optional<TextureId> texture_for(UiContext& ui, const ContentHash& hash);
  // Every listed hash that is registered, with its texture and size; built fresh each frame.
  std::map<ContentHash, PictureTexture> ensure(UiContext& ui, std::span<const ContentHash> hashes);

  size_t texture_count() const { return textures_.size(); }
  bool empty() const { return images_.empty(); }

 private:
  std::map<ContentHash, RgbaImage> images_;
  std::map<ContentHash, TextureHandle> textures_;
};

// Straight to premultiplied alpha, pixel by pixel, as colours are converted.
std::vector<uint8_t> premultiplied(std::span<const uint8_t> rgba);

}  // namespace varnok::client::ui
