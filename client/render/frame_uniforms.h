// The camera and the per-frame record of the world-family shaders ("globals"): its byte layout,
// the camera matrices with the floating origin, and the view that the rest of the frame uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/pos.h"

namespace varnok::client::render {

// Column-major, as the shaders read a mat4.
using Mat4 = std::array<float, 16>;

Mat4 identity_matrix();
Mat4 multiply(const Mat4& a, const Mat4& b);
// Row `i` of a column-major matrix.
std::array<float, 4> matrix_row(const Mat4& m, int i);

// The session's camera: a chunk and the position inside it in blocks, the look angles, the
// vertical field of view (radians) and the clip planes.
struct Camera {
  ChunkPos chunk;
  std::array<float, 3> local{};
  float yaw = 0;
  float pitch = 0;
  float fov = 1.2217305f;
  float near = 0.05f;
  float far = 1000.0f;

  // Moves whole chunks out of the local position so that it stays within
  // 0..16 blocks (below 16 even as a 32-bit float).
  void reanchor() { reanchor(chunk, local); }
  static void reanchor(ChunkPos& chunk, std::array<float, 3>& local);
};

// width / height, a height of 0 counting as 1.
float aspect_ratio(uint32_t width, uint32_t height);
// Right-handed, depth 0 at the near plane and 1 at the far plane; the aspect raised to 0.001.
Mat4 projection_matrix(const Camera& camera, float aspect);
// The look-to matrix from the origin (the camera) along the view direction, up +y.
Mat4 view_matrix(const Camera& camera);
// The horizontal side vector (cos yaw, 0, sin yaw); zero when looking straight up or down.
std::array<float, 3> camera_side(const Camera& camera);
// The same from a unit view direction: (d.z, 0, -d.x) normalised, zero without a horizontal part.
std::array<float, 3> side_vector(std::array<float, 3> direction);

// What the frame keeps of the camera for its other users.
struct FrameView {
  Mat4 projection{};
  Mat4 view_projection{};
  float aspect = 1;  // unclamped
  std::array<float, 3> side{};
};
FrameView frame_view(const Camera& camera, uint32_t width, uint32_t height);

// The "globals" record, std140; fields are only ever appended after `flickers`.
struct Globals {
  Mat4 view_projection{};
  uint32_t atlas_grid = 0;
  uint32_t atlas_side = 0;
  uint32_t tile = 16;
  uint32_t padding = 8;
  uint32_t render_mode = 0;
  uint32_t lighting_mode = 0;
  float sun_intensity = 0;
  float ambient = 0;
  float fog_curve = 0;
  uint32_t tint_any = 0;
  uint32_t sway_any = 0;
  uint32_t gap = 0;
  std::array<float, 4> sun_colour{};
  std::array<float, 4> sky_colour{};
  std::array<Mat4, 3> light_view_projection{};
  std::array<float, 4> cascade_far{};
  std::array<float, 4> sun_direction{};
  std::array<float, 4> shadow_texel{};
  std::array<float, 4> fluid{};
  std::array<float, 4> camera_right{};
  std::array<float, 4> fog_here{};
  std::array<float, 4> fog_frame{};
  std::array<float, 4> fog_grid{};
  std::array<float, 4> cloud_shadow{};
  std::array<float, 4> cloud_shadow_light{};
  std::array<float, 4> cave_fog{};
  std::array<uint32_t, 4> flicker_meta{};
  std::array<std::array<float, 4>, 32> flickers{};
  std::array<float, 4> sky_hue{};
  std::array<float, 4> fog_reach{};
};
static_assert(sizeof(Globals) == 1072);
static_assert(offsetof(Globals, atlas_grid) == 64);
static_assert(offsetof(Globals, sun_colour) == 112);
static_assert(offsetof(Globals, light_view_projection) == 144);
static_assert(offsetof(Globals, cascade_far) == 336);
static_assert(offsetof(Globals, fog_here) == 416);
static_assert(offsetof(Globals, flicker_meta) == 512);
static_assert(offsetof(Globals, flickers) == 528);
static_assert(offsetof(Globals, sky_hue) == 1040);

// Where the cascades end without shadow cascades, and one texel of a 2048-texel map.
inline constexpr std::array<float, 4> kCascadeFarWithout{12.8f, 44.8f, 160.0f, 0.00048828125f};

}  // namespace varnok::client::render
