// Block-model materials shown in slots by their model: a flat, shaded,
// depth-sorted triangle mesh over the model's picture, built once per material
// and kept in a shared map that the interface reads while later frames
// replace it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/context.h"
#include "core/model/model.h"

namespace varnok::client {

struct ModelIconVertex {
  // 0..1 across and down the icon's square.
  std::array<float, 2> position{};
  std::array<float, 2> uv{};
  std::array<uint8_t, 4> colour{};
  friend bool operator==(const ModelIconVertex&, const ModelIconVertex&) = default;
};

struct ModelIcon {
  // Held, not borrowed: a picture replaced later cannot pull the texture
  // from under an icon still drawn with it.
  std::shared_ptr<const ui::TextureHandle> texture;
  // The model the icon shows.
  std::string model;
  std::vector<uint32_t> indices;
  std::vector<ModelIconVertex> vertices;
};

// The model's triangles that face the viewer, shaded by their normal, sorted
// far to near and projected isometrically into the unit square.
ModelIcon triangle_list(const model::Model& model, std::shared_ptr<const ui::TextureHandle> texture);

}  // namespace varnok::client
