/*
 * Turns the camera into clip-space matrices and packs them with the renderer's lighting, fog,
 * cloud and flicker state into the uniform record for the shaders. frame_view runs first: it
 * derives the aspect, projection, combined matrix and side vector from one camera.
 * Renderer::globals then copies the combined matrix out of that view and fills the rest from the
 * renderer's members, which must already hold this frame's values. It changes no renderer state
 * and returns the record by value.
 */
#include "client/render/frame_uniforms.h"

#include <algorithm>
#include <cmath>

#include "client/render/renderer.h"

namespace varnok::client::render {

Mat4 identity_matrix() {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  return m;
}

// Computes a * b, so a vector meets b first and a second. Element (row r, column c) lives at c * 4
// + r; swapping the two indices would transpose the result.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
  }
  return out;
}

std::array<float, 4> matrix_row(const Mat4& m, int i) { return {m[i], m[4 + i], m[8 + i], m[12 + i]}; }

float aspect_ratio(uint32_t width, uint32_t height) {
  return static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);
}

// Clip w becomes -z, so visible points have negative view z. At z = -near the depth terms cancel
// to 0; at z = -far they give far, which divided by w = far is 1. Near and far must differ, and
// fov must not be 0.
Mat4 projection_matrix(const Camera& camera, float aspect) {
  aspect = std::max(aspect, 0.001f);
  float f = std::cos(camera.fov / 2) / std::sin(camera.fov / 2);
  float depth = camera.far - camera.near;
  return {f / aspect, 0, 0, 0,  //
          0, f, 0, 0,           //
          0, 0, -camera.far / depth, -1,
          0, 0, -camera.near * camera.far / depth, 0};
}

namespace {

using Vec3 = std::array<float, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 normalise(const Vec3& v) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated test also catches a NaN length, which `length <= 0` would let through.
  if (!(length > 0)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Yaw 0 and pitch 0 look along +z; a yaw of a quarter turn looks along -x, and positive pitch
// looks up.
Vec3 view_direction(const Camera& camera) {
  return normalise({-std::cos(camera.pitch) * std::sin(camera.yaw), std::sin(camera.pitch),
                    std::cos(camera.pitch) * std::cos(camera.yaw)});
}

}  // namespace

Mat4 view_matrix(const Camera& camera) {
  Vec3 d = view_direction(camera);
  Vec3 s = normalise(cross(d, {0, 1, 0}));
  // Needs no normalising: s and d are perpendicular unit vectors unless s is zero.
  Vec3 u = cross(s, d);
  // Rows (s, 0), (u, 0), (-d, 0), (0, 0, 0, 1), stored by columns.
  return {s[0], u[0], -d[0], 0,  //
          s[1], u[1], -d[1], 0,  //
          s[2], u[2], -d[2], 0,  //
          0, 0, 0, 1};
}

std::array<float, 3> camera_side(const Camera& camera) { return side_vector(view_direction(camera)); }

std::array<float, 3> side_vector(std::array<float, 3> d) {
  float inverse = 1.0f / std::sqrt(d[2] * d[2] + d[0] * d[0]);
  // A zero horizontal part makes the inverse infinite, and an infinite one makes it 0; both end as
  // the zero vector.
  if (!std::isfinite(inverse) || !(inverse > 0)) return {0, 0, 0};
  // Points opposite to `s` in view_matrix: for d = (0, 0, 1) this gives (1, 0, 0), while s is (-1,
  // 0, 0).
  return {d[2] * inverse, 0, -d[0] * inverse};
}

FrameView frame_view(const Camera& camera, uint32_t width, uint32_t height) {
  FrameView view;
  view.aspect = aspect_ratio(width, height);
  view.projection = projection_matrix(camera, view.aspect);
  // The projection goes on the left so that the view rotation is applied first.
  view.view_projection = multiply(view.projection, view_matrix(camera));
  view.side = camera_side(camera);
  return view;
}

Globals Renderer::globals(const FrameView& view) const {
  Globals g;
  g.view_projection = view.view_projection;
  g.atlas_grid = atlas.grid;
  g.atlas_side = atlas.side;
  g.tile = 16;
  g.padding = 8;
  // Any mode other than 1 reaches the shaders as 0.
  g.render_mode = render_mode == 1 ? 1 : 0;
  g.lighting_mode = lighting_mode;
  g.sun_intensity = sun_intensity;
  // The world shader's cave floor, raised to the mod's light floor.
  g.ambient = std::max(light_floor * (lighting_mode == 1 ? 3.0f : 1.0f), 0.03f);
  g.fog_curve = fog_curve;
  g.tint_any = tint_any ? 1 : 0;
  g.sway_any = sway_any ? 1 : 0;
  // The fourth component carries an unrelated scalar here, as it does in sky_colour and
  // sun_direction below.
  g.sun_colour = {sun_colour[0], sun_colour[1], sun_colour[2], light_floor};
  g.sky_colour = {sky_colour[0], sky_colour[1], sky_colour[2], fog_far};
  // Shadow cascades come with the richest mode's post chain; without them the light matrices
  // are identities and the texel sizes neutral.
  g.light_view_projection = {identity_matrix(), identity_matrix(), identity_matrix()};
  g.cascade_far = kCascadeFarWithout;
  g.sun_direction = {sun_direction[0], sun_direction[1], sun_direction[2], fog_vertical};
  g.shadow_texel = {1, 1, 1, 0};
  if (post_chain && post_chain->shadows) {
    const shadow::Fit& fit = post_chain->shadows->fit_state;
    g.light_view_projection = fit.matrices;
    // Replaces only the texel size; the three cascade distances stay as set above. A resolution of
    // 2048 gives 0.00048828125.
    g.cascade_far[3] = 1.0f / static_cast<float>(fit.resolution);
    g.shadow_texel = {fit.texel[0], fit.texel[1], fit.texel[2], 0};
  }
  g.fluid = {animation_clock, 0, 0, 0};
  g.camera_right = {camera_right[0], camera_right[1], camera_right[2], 0};
  g.fog_here = fog_here;
  g.fog_frame = fog_frame;
  g.fog_grid = fog_grid;
  g.cloud_shadow = clouds.shade_relative;
  g.cloud_shadow_light = {clouds.shade_strength(), 0, 0, 0};
  g.cave_fog = {cave_fog[0], cave_fog[1], cave_fog[2], 0};
  // Each light fills two of the 32 flicker slots, so light 3 takes slots 6 and 7. Lights past the
  // first 16 are dropped, and unused slots stay zero.
  size_t lights = std::min<size_t>(flicker_lights.size(), 16);
  g.flicker_meta = {static_cast<uint32_t>(lights), 0, 0, 0};
  for (size_t i = 0; i < lights; ++i) {
    const auto& l = flicker_lights[i];
    g.flickers[2 * i] = {l[0], l[1], l[2], l[3]};
    g.flickers[2 * i + 1] = {l[4], l[5], l[6], l[7]};
  }
  // The same sums as the shader's, once a frame rather than once a fragment.
  constexpr float kSkyTintScale = 1.732f;
  constexpr float kHorizonFade = 0.1f;
  // The small offset keeps a black sky from having zero length: it comes out as a neutral hue of
  // about (1, 1, 1).
  std::array<float, 3> hue{sky_colour[0] + 0.0001f, sky_colour[1] + 0.0001f, sky_colour[2] + 0.0001f};
  const float hue_length = std::sqrt(hue[0] * hue[0] + hue[1] * hue[1] + hue[2] * hue[2]);
  for (float& c : hue) c = hue_length > 0 ? c / hue_length * kSkyTintScale : 0.0f;
  // Zero while the sun direction's y is 0 or above, full from -0.1 down. At -0.05 rise is 0.5, and
  // the smooth curve below also gives 0.5.
  const float rise = std::clamp(-sun_direction[1] / kHorizonFade, 0.0f, 1.0f);
  g.sky_hue = {hue[0], hue[1], hue[2], rise * rise * (3.0f - 2.0f * rise)};
  // Stored as reciprocals; the 0.001 floor caps them at about 1000 and avoids dividing by zero.
  g.fog_reach = {1.0f / std::max(fog_far, 0.001f), 1.0f / std::max(fog_vertical, 0.001f), 0, 0};
  return g;
}

}  // namespace varnok::client::render
