// Decoded pictures from mods and servers, keyed by content hash and made into interface textures
// only when something draws them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "client/ui/context.h"
#include "core/content_hash.h"

namespace varnok::client::ui {

// What making pictures into textures may copy in one frame: one of the largest pictures. A
// frame that has made one makes no more past this; the rest are drawn as placeholders until
// a later frame makes them.
inline constexpr uint64_t kTextureBytesPerFrame = uint64_t{2048} * 1024 * 4;

// The bytes textures made in one frame have copied, against kTextureBytesPerFrame. The first
// texture of a frame always fits, so every picture gets its turn however large.
class TextureBudget {
 public:
  // Whether a texture of `bytes` may be made in the frame numbered `frame`; a frame other
  // than the last one asked about starts with nothing spent.
  bool fits(uint64_t frame, uint64_t bytes);
  // Counts a texture made after `fits` allowed it.
  void spend(uint64_t bytes) { spent_ += bytes; }

 private:
  std::optional<uint64_t> frame_;
  uint64_t spent_ = 0;
};

// RGBA8, straight alpha, rows from the top; the byte count is exactly width * height * 4.
struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// One picture ready for drawing this frame; a texture of 0 is a placeholder of the picture's
// size, for a picture whose turn to become a texture has not come.
struct PictureTexture {
  TextureId texture = 0;
  uint32_t width = 0, height = 0;
  friend bool operator==(const PictureTexture&, const PictureTexture&) = default;
};

class PictureTextures {
 public:
  PictureTextures() = default;
  PictureTextures(const PictureTextures&) = delete;
  PictureTextures& operator=(const PictureTextures&) = delete;
  // Taking another's pictures gives back what this one's textures were charged first.
  PictureTextures(PictureTextures&& other) noexcept { *this = std::move(other); }
  PictureTextures& operator=(PictureTextures&& other) noexcept;
  ~PictureTextures();

  // Asked before a texture's copy of a picture is made, with its bytes and the interface's pass
  // number: false refuses it (the picture stays a placeholder). Given back the same bytes when
  // the texture goes. When set, it keeps the frame's byte budget too: the owner shares one
  // budget among everything that makes its pictures into textures.
  std::function<bool(uint64_t bytes, uint64_t pass)> charge;
  std::function<void(uint64_t)> release;

  // Keeps the image under the hash, premultiplied in place once here rather than at every
  // texture made of it; a texture already made for the hash is released, so the next use
  // makes one from the new image.
  void register_picture(const ContentHash& hash, RgbaImage image);
  // The hash's texture ("mod-picture-" + hex), made on first use within the frame's byte
  // budget and what `charge` allows; none when no picture is registered under the hash or
  // its turn has not come.
  std::optional<TextureId> texture_for(UiContext& ui, const ContentHash& hash);
  // Every listed hash that is registered, with its texture (or a placeholder) and size; built
  // fresh each frame.
  std::map<ContentHash, PictureTexture> ensure(UiContext& ui, std::span<const ContentHash> hashes);

  size_t texture_count() const { return textures_.size(); }
  size_t picture_count() const { return images_.size(); }
  bool empty() const { return images_.empty(); }
  // What the textures made so far copied.
  uint64_t texture_bytes() const { return texture_bytes_; }
  // Lets go of textures not drawn in the interface pass `pass`, longest undrawn first, until
  // `bytes` have gone or none is left; answers the bytes let go. Each comes back when next drawn.
  uint64_t let_go_undrawn(uint64_t pass, uint64_t bytes);
  // The picture registered under the hash, premultiplied; null when there is none.
  const RgbaImage* image(const ContentHash& hash) const;

 private:
  struct Made {
    TextureHandle handle;
    uint64_t bytes = 0;
    // The interface pass that last drew it.
    uint64_t drawn = 0;
  };
  void drop(std::map<ContentHash, Made>::iterator made);

  std::map<ContentHash, RgbaImage> images_;
  std::map<ContentHash, Made> textures_;
  uint64_t texture_bytes_ = 0;
  // Counted by the interface's pass number.
  TextureBudget budget_;
};

// Straight to premultiplied alpha, pixel by pixel, as colours are converted.
std::vector<uint8_t> premultiplied(std::span<const uint8_t> rgba);
// Premultiplied back to straight alpha, to the nearest value (exact where a pixel is opaque);
// a clear pixel becomes clear black.
std::vector<uint8_t> straightened(std::span<const uint8_t> rgba);

}  // namespace varnok::client::ui
