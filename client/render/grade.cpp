/*
 * Turns ten grade values into a colour table and keeps a texture in step with them. build_table
 * sends a regular grid of colours through apply and srgb_byte; GradeLut::update calls it only when
 * the values have moved, and writes into the texture that create made.
 */
#include "client/render/grade.h"

#include <algorithm>
#include <cmath>

namespace varnok::client::render {

namespace grade {

bool graded(const Values& g) { return g != kIdentity; }

uint8_t srgb_byte(float c) {
  // This comes before the clamp, which would turn positive infinity into 255. A linear 0.5 encodes
  // to about 0.7354 and rounds to 188.
  if (!std::isfinite(c)) return 0;
  const float v = std::min(std::max(c, 0.0f), 1.0f);
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
  return static_cast<uint8_t>(std::max(std::min(e * 255.0f + 0.5f, 255.0f), 0.0f));
}

std::array<float, 3> apply(const Values& g, std::array<float, 3> c) {
  const float contrast = g[7], saturation = g[8], gamma = g[9];
  for (float& x : c) x = (x - 0.5f) * contrast + 0.5f;
  // Taken after contrast and before the loop overwrites c, so all three channels blend towards the
  // same grey.
  const float luma = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
  for (int i = 0; i < 3; ++i) {
    float x = (c[i] - luma) * saturation + luma;
    x = x * g[1 + i] + g[4 + i];
    x = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
    // The clamp above keeps the base from being negative, which a fractional power would turn into
    // NaN.
    if (std::fabs(gamma - 1.0f) >= 1.1920929e-7f) x = std::pow(x, 1.0f / gamma);
    c[i] = x;
  }
  return c;
}

std::vector<uint8_t> build_table(const Values& g) {
  std::vector<uint8_t> bytes(kTableBytes);
  size_t at = 0;
  for (uint32_t bi = 0; bi < SIZE; ++bi) {
    for (uint32_t gi = 0; gi < SIZE; ++gi) {
      for (uint32_t ri = 0; ri < SIZE; ++ri) {
        // Dividing by 15 rather than 16 puts the last entry exactly at 1.
        const float step = static_cast<float>(SIZE - 1);
        const auto c = apply(g, {static_cast<float>(ri) / step, static_cast<float>(gi) / step,
                                 static_cast<float>(bi) / step});
        bytes[at++] = srgb_byte(c[0]);
        bytes[at++] = srgb_byte(c[1]);
        bytes[at++] = srgb_byte(c[2]);
        bytes[at++] = 255;
      }
    }
  }
  return bytes;
}

}  // namespace grade

GradeLut GradeLut::create(const gpu::Device& device) {
  GradeLut lut;
  // Sampling an sRGB format decodes to linear, which undoes the encoding in srgb_byte.
  lut.texture = device.create_texture({.label = "grade-lut",
                                       .size = {grade::SIZE, grade::SIZE, grade::SIZE},
                                       .dimension = gpu::TextureDimension::D3,
                                       .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  lut.view = device.create_view(lut.texture);
  return lut;
}

bool GradeLut::update(const gpu::Queue& queue, const grade::Values& g) {
  if (built) {
    bool near = true;
    // Compared with the last uploaded values, not the last seen, so slow drift adds up: at 0.001 a
    // call, the second call rebuilds. A NaN fails the comparison and rebuilds too.
    for (size_t i = 0; i < g.size(); ++i) near = near && std::fabs(g[i] - last[i]) <= grade::kTolerance;
    if (near) return false;
  }
  const auto bytes = grade::build_table(g);
  queue.write_texture(texture, 0, {0, 0, 0}, std::as_bytes(std::span(bytes)), grade::SIZE * 4, grade::SIZE,
                      {grade::SIZE, grade::SIZE, grade::SIZE});
  built = true;
  last = g;
  return true;
}

}  // namespace varnok::client::render
