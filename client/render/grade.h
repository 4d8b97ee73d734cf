// The time-of-day colour grade: the sky's grade baked into a 16³ colour table that the post
// chain's composite looks every finished pixel up in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::render {

namespace grade {

// Entries per axis; the post shader's GRADE_SIZE.
inline constexpr uint32_t SIZE = 16;
inline constexpr uint32_t kTableBytes = SIZE * SIZE * SIZE * 4;
// Half an eight-bit step: smaller moves of the grade keep the table.
inline constexpr float kTolerance = 0.0019607844f;

// exposure, tint r g b, offset r g b, contrast, saturation, gamma
using Values = std::array<float, 10>;
inline constexpr Values kIdentity{1, 1, 1, 1, 0, 0, 0, 1, 1, 1};

// Whether the grade changes anything at all; an identity grade skips the table.
bool graded(const Values& grade);
// One linear channel as an sRGB byte; non-finite gives 0.
uint8_t srgb_byte(float linear);
// The graded colour of one table entry before sRGB encoding.
std::array<float, 3> apply(const Values& grade, std::array<float, 3> colour);
// The table's bytes: red fastest, then green, then blue; alpha 255.
std::vector<uint8_t> build_table(const Values& grade);

}  // namespace grade

class GradeLut {
 public:
  static GradeLut create(const gpu::Device& device);
  // Rebuilds and uploads the table when it was never built or any value moved beyond the
  // tolerance; answers whether it did.
  bool update(const gpu::Queue& queue, const grade::Values& grade);

  gpu::Texture texture;  // "grade-lut", 16³ Rgba8UnormSrgb
  gpu::TextureView view;
  bool built = false;
  grade::Values last = grade::kIdentity;
};

}  // namespace varnok::client::render
