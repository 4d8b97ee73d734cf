#include "client/ui/pictures.h"

#include "core/panic.h"

namespace varnok::client::ui {

std::vector<uint8_t> premultiplied(std::span<const uint8_t> rgba) {
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    Colour c = premultiply(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
    out[i] = red(c);
    out[i + 1] = green(c);
    out[i + 2] = blue(c);
    out[i + 3] = alpha(c);
  }
  return out;
}

void PictureTextures::register_picture(const ContentHash& hash, RgbaImage image) {
  if (image.rgba.size() != size_t{image.width} * image.height * 4) {
    panic("a picture's bytes do not match its size");
  }
  textures_.erase(hash);
  images_.insert_or_assign(hash, std::move(image));
}

std::optional<TextureId> PictureTextures::texture_for(UiContext& ui, const ContentHash& hash) {
  if (auto it = textures_.find(hash); it != textures_.end()) return it->second.id();
  auto image = images_.find(hash);
  if (image == images_.end()) return std::nullopt;
  ImageData data{"mod-picture-" + hash.to_hex(), image->second.width, image->second.height,
                 premultiplied(image->second.rgba)};
  TextureHandle handle = ui.load_texture(std::move(data));
  TextureId id = handle.id();
  textures_.emplace(hash, std::move(handle));
  return id;
}

std::map<ContentHash, PictureTexture> PictureTextures::ensure(UiContext& ui, std::span<const ContentHash> hashes) {
  std::map<ContentHash, PictureTexture> out;
  for (const ContentHash& hash : hashes) {
    auto image = images_.find(hash);
    if (image == images_.end()) continue;
    auto id = texture_for(ui, hash);
    out.insert_or_assign(hash, PictureTexture{*id, image->second.width, image->second.height});
  }
  return out;
}

}  // namespace varnok::client::ui
