/*
 * Converts pixels between straight and premultiplied alpha, and turns registered pictures into
 * interface textures on demand. Images stay in memory after their texture is made, so a texture
 * can be let go and rebuilt later from the same bytes. Each texture records its size and the pass
 * that last used it; removals go through drop, which keeps the byte total and the owner's release
 * callback in step.
 */
#include "client/ui/pictures.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/panic.h"

namespace varnok::client::ui {

std::vector<uint8_t> premultiplied(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out(rgba.size());
  // Only whole pixels are converted; leftover bytes at the end of a span stay zero.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    Colour c = premultiply(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
    out[i] = red(c);
    out[i + 1] = green(c);
    out[i + 2] = blue(c);
    out[i + 3] = alpha(c);
  }
  return out;
}

namespace {

// By alpha, then premultiplied channel: the straight channel nearest to it.
const std::array<uint8_t, 65536>& straighten_table() {
  // Built once, on the first call, and never deleted, so the returned reference holds until the
  // program ends.
  static const auto* table = [] {
    auto* t = new std::array<uint8_t, 65536>;
    for (unsigned a = 0; a < 256; ++a) {
      // Adding a / 2 rounds to nearest: alpha 128 with channel 64 gives (16320 + 64) / 128 = 128.
      // A channel above its alpha would exceed 255 and is clamped, as 200 at alpha 100 would give
      // 510.
      for (unsigned c = 0; c < 256; ++c) {
        (*t)[a * 256 + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
      }
    }
    return t;
  }();
  return *table;
}

}  // namespace

std::vector<uint8_t> straightened(std::span<const uint8_t> rgba) {
  const std::array<uint8_t, 65536>& table = straighten_table();
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const size_t row = size_t{rgba[i + 3]} * 256;
    out[i] = table[row + rgba[i]];
    out[i + 1] = table[row + rgba[i + 1]];
    out[i + 2] = table[row + rgba[i + 2]];
    out[i + 3] = rgba[i + 3];
  }
  return out;
}

// Only answers; the caller must count the texture with spend. With 6 MiB of the 8 MiB spent, 2 MiB
// more fits and 3 MiB does not. The inner min stops the subtraction from wrapping after an
// oversized first texture.
bool TextureBudget::fits(uint64_t frame, uint64_t bytes) {
  if (frame_ != frame) {
    frame_ = frame;
    spent_ = 0;
  }
  return spent_ == 0 || bytes <= kTextureBytesPerFrame - std::min(spent_, kTextureBytesPerFrame);
}

PictureTextures::~PictureTextures() {
  while (!textures_.empty()) drop(textures_.begin());
}

PictureTextures& PictureTextures::operator=(PictureTextures&& other) noexcept {
  if (this == &other) return *this;
  while (!textures_.empty()) drop(textures_.begin());
  charge = std::exchange(other.charge, nullptr);
  release = std::exchange(other.release, nullptr);
  images_ = std::exchange(other.images_, {});
  // Exchanging with an empty map leaves the other object nothing to release, so no bytes are given
  // back twice.
  textures_ = std::exchange(other.textures_, {});
  texture_bytes_ = std::exchange(other.texture_bytes_, 0);
  budget_ = std::exchange(other.budget_, {});
  return *this;
}

// The size is read before the erase, which invalidates the iterator.
void PictureTextures::drop(std::map<ContentHash, Made>::iterator made) {
  texture_bytes_ -= made->second.bytes;
  if (release) release(made->second.bytes);
  textures_.erase(made);
}

void PictureTextures::register_picture(const ContentHash& hash, RgbaImage image) {
  if (image.rgba.size() != size_t{image.width} * image.height * 4) {
    panic("a picture's bytes do not match its size");
  }
  std::vector<uint8_t>& px = image.rgba;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const Colour c = premultiply(px[i], px[i + 1], px[i + 2], px[i + 3]);
    px[i] = red(c);
    px[i + 1] = green(c);
    px[i + 2] = blue(c);
    px[i + 3] = alpha(c);
  }
  if (auto made = textures_.find(hash); made != textures_.end()) drop(made);
  images_.insert_or_assign(hash, std::move(image));
}

std::optional<TextureId> PictureTextures::texture_for(UiContext& ui, const ContentHash& hash) {
  const uint64_t pass = ui.pass_number();
  if (auto it = textures_.find(hash); it != textures_.end()) {
    // Marking the pass on every use is what protects a texture from let_go_undrawn in that pass.
    it->second.drawn = pass;
    return it->second.handle.id();
  }
  auto image = images_.find(hash);
  if (image == images_.end()) return std::nullopt;
  const uint64_t bytes = image->second.rgba.size();
  // When charge is set it decides alone; the local budget is asked only without it.
  if (charge ? !charge(bytes, pass) : !budget_.fits(pass, bytes)) return std::nullopt;
  budget_.spend(bytes);
  ImageData data{"mod-picture-" + hash.to_hex(), image->second.width, image->second.height, image->second.rgba};
  TextureHandle handle = ui.load_texture(std::move(data));
  const TextureId id = handle.id();
  textures_.emplace(hash, Made{std::move(handle), bytes, pass});
  texture_bytes_ += bytes;
  return id;
}

// Victims are gathered first because drop erases from the map being walked. Whole textures go, so
// the result can exceed the request: asked for 5000 bytes with three undrawn textures of 4000, it
// drops two and returns 8000.
uint64_t PictureTextures::let_go_undrawn(uint64_t pass, uint64_t bytes) {
  std::vector<std::pair<uint64_t, ContentHash>> undrawn;
  for (const auto& [hash, made] : textures_) {
    if (made.drawn != pass) undrawn.emplace_back(made.drawn, hash);
  }
  std::sort(undrawn.begin(), undrawn.end());
  uint64_t gone = 0;
  for (const auto& [drawn, hash] : undrawn) {
    if (gone >= bytes) break;
    auto made = textures_.find(hash);
    gone += made->second.bytes;
    drop(made);
  }
  return gone;
}

const RgbaImage* PictureTextures::image(const ContentHash& hash) const {
  auto it = images_.find(hash);
  return it == images_.end() ? nullptr : &it->second;
}

std::map<ContentHash, PictureTexture> PictureTextures::ensure(UiContext& ui, std::span<const ContentHash> hashes) {
  std::map<ContentHash, PictureTexture> out;
  for (const ContentHash& hash : hashes) {
    auto image = images_.find(hash);
    if (image == images_.end()) continue;
    const std::optional<TextureId> id = texture_for(ui, hash);
    // A refused texture still yields an entry, with id 0 and the real size, so layout need not
    // wait for it.
    out.insert_or_assign(hash, PictureTexture{id.value_or(0), image->second.width, image->second.height});
  }
  return out;
}

}  // namespace varnok::client::ui
