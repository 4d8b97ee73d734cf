/*
 * Looks up stored light by world block and turns it into floats, a level of 15 becoming 1.0;
 * queries over several blocks merge them into one value.
 */
#include "client/app/world_light.h"

#include <algorithm>
#include <cmath>

#include "core/cells.h"
#include "core/text.h"

namespace varnok::client {

namespace {

LightRgbs as_floats(Light l) {
  return {light::sun(l) / 15.0f, light::red(l) / 15.0f, light::green(l) / 15.0f, light::blue(l) / 15.0f};
}

// Channels are compared separately, so the result can mix sun from one block with red from
// another.
void take_max(LightRgbs& acc, Light l) {
  const LightRgbs v = as_floats(l);
  for (size_t i = 0; i < 4; ++i) acc[i] = std::max(acc[i], v[i]);
}

// Goes through unsigned because signed overflow at the ends of the range would be undefined.
int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

}  // namespace

const LightLayer* WorldLight::layer_of(BlockPos block) const {
  auto it = layers_.find(chunk_of(block));
  return it == layers_.end() ? nullptr : &it->second;
}

Light WorldLight::light_at(BlockPos block) const {
  const LightLayer* layer = layer_of(block);
  return layer ? layer->at(block_index(local_block_of(block))) : Light{0};
}

float WorldLight::sun_at(BlockPos block) const {
  const LightLayer* layer = layer_of(block);
  // With no layer held the sun counts as full, whereas light_at answers 0.
  if (!layer) return 1.0f;
  return light::sun(layer->at(block_index(local_block_of(block)))) / 15.0f;
}

LightRgbs WorldLight::light_for_body(const std::array<double, 3>& feet, float height) const {
  const float h = std::max(height, 0.0f) / 3.0f;
  // A height of 5.4 gives h = 1.8 and samples 0.05, 0.9 and 1.75 above the feet; the inner max
  // keeps the last from falling below the first.
  const std::array<double, 3> ys{feet[1] + 0.05, feet[1] + static_cast<double>(h * 0.5f),
                                 feet[1] + static_cast<double>(std::max(h - 0.05f, 0.05f))};
  const int32_t x = saturating_cast<int32_t>(std::floor(feet[0]));
  const int32_t z = saturating_cast<int32_t>(std::floor(feet[2]));
  LightRgbs out{};
  for (double y : ys) take_max(out, light_at({x, saturating_cast<int32_t>(std::floor(y)), z}));
  return out;
}

// A neighbour whose chunk has no layer adds nothing to the maximum.
LightRgbs WorldLight::light_around(BlockPos b) const {
  LightRgbs out{};
  take_max(out, light_at(b));
  take_max(out, light_at({add(b.x, 1), b.y, b.z}));
  take_max(out, light_at({add(b.x, -1), b.y, b.z}));
  take_max(out, light_at({b.x, add(b.y, 1), b.z}));
  take_max(out, light_at({b.x, add(b.y, -1), b.z}));
  take_max(out, light_at({b.x, b.y, add(b.z, 1)}));
  take_max(out, light_at({b.x, b.y, add(b.z, -1)}));
  return out;
}

}  // namespace varnok::client
