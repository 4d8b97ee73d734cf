// Light for what is not meshed (figures, model blocks, held items, drops),
// sampled from the light layers the server sent for the held chunks. Nothing
// is computed here.
#pragma once

#include <array>
#include <map>
#include <memory_resource>

#include "core/light_layer.h"
#include "core/pos.h"

namespace varnok::client {

// Sun, red, green, blue, each 0..1.
using LightRgbs = std::array<float, 4>;

class WorldLight {
 public:
  explicit WorldLight(const std::pmr::map<ChunkPos, LightLayer>& layers) : layers_(layers) {}

  // 0 where no layer is held.
  Light light_at(BlockPos block) const;
  // The sun channel as 0..1; 1 where no layer is held (open sky).
  float sun_at(BlockPos block) const;
  // The brightest of three samples up a standing body: just above the feet,
  // halfway up, and just below the top. `height` is in cells.
  LightRgbs light_for_body(const std::array<double, 3>& feet, float height) const;
  // The brightest of the block and its six face neighbours.
  LightRgbs light_around(BlockPos block) const;

 private:
  const LightLayer* layer_of(BlockPos block) const;

  const std::pmr::map<ChunkPos, LightLayer>& layers_;
};

}  // namespace varnok::client
