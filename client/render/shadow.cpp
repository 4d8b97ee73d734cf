/*
 * Fits a light-space box around each of three successive slices of the camera's view and owns the
 * depth maps drawn through them. ShadowCascades::create makes the GPU objects; its fit then picks
 * a light direction per layer, has Fit::fit_each rebuild the matrices and texel sizes, and uploads
 * the matrices. The texel sizes of one fit decide how far the sun may turn before the next fit
 * follows it. A light that is too low refuses the whole fit, leaving matrices, held lights and
 * buffers as they were.
 */
#include "client/render/shadow.h"

#include <algorithm>
#include <cmath>

#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace shadow {

namespace {

using Vec3 = std::array<float, 3>;

Vec3 add(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by zero. fit_each leans on this: a
// zero light keeps y = 0, which is above kLowestLight, and is refused.
Vec3 normalise(Vec3 a) {
  const float l = length(a);
  return l > 0 ? scale(a, 1.0f / l) : a;
}

// Gives 0 up to e0, 1 from e1 on and an S-curve between; e0 and e1 must differ. A quarter of the
// way along gives 0.0625 * 2.5 = 0.15625.
float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

}  // namespace

uint32_t resolution(ShadowQuality quality) {
  switch (quality) {
    case ShadowQuality::Off: return 0;
    case ShadowQuality::Low: return 1024;
    case ShadowQuality::Medium: return 2048;
    case ShadowQuality::High: return 4096;
  }
  return 0;
}

// The band softens the edge where a surface turns from the light: facing 0.06 is half of
// kTerminator and gives 0.5. The map's answer then fades out over the last fifth of the range,
// from 128 to 160 blocks. At 144 blocks, squarely lit but fully shadowed, the result is 1 + (0 -
// 1) * 0.5 = 0.5.
float light_reaching(float facing, float distance, float filtered) {
  if (facing <= 0) return 0;
  const float band = smoothstep(0, kTerminator, facing);
  const float far = kCascadeFar[2];
  if (distance > far) return band;
  const float shadowed = filtered * band;
  const float fade = 1 - smoothstep((1 - kCascadeFade) * far, far, distance);
  return band + (shadowed - band) * fade;
}

// At least 1, because the texel sizes divide by it. Until the first fit each cascade reports the
// far edge over the resolution, such as 160 / 2048 = 0.078.
Fit::Fit(uint32_t res) : resolution(std::max<uint32_t>(res, 1)) {
  texel.fill(kCascadeFar[2] / static_cast<float>(resolution));
}

// For small angles, a caster's shadow shifts by about its height times the turn, so a texel of
// 0.08 blocks allows 0.08 / 8 = 0.01 radians.
float held_turn(float texel) { return texel / kHeldCasterHeight; }

float turn_between(Vec3 a, Vec3 b) {
  a = normalise(a);
  b = normalise(b);
  // The cross product's length is the sine: near nought, where the arc cosine of a float dot
  // product would be off by more than the turns held here.
  return std::atan2(length(cross(a, b)), dot(a, b));
}

bool Fit::fit(const Camera& camera, float aspect, Vec3 light) { return fit_each(camera, aspect, {light, light, light}); }

bool Fit::fit_each(const Camera& camera, float aspect, const std::array<Vec3, 3>& lights) {
  // All three lights are checked before anything is written, so a refusal cannot leave some
  // cascades refitted and others not. The negated comparison also refuses a NaN direction, which a
  // plain "greater than" test would let through.
  for (const Vec3& light : lights) {
    if (!(normalise(light)[1] <= kLowestLight)) return false;
  }

  // The camera's forward, right and up axes. Yaw 0 and pitch 0 look along +z, with right at -x.
  const float cp = std::cos(camera.pitch);
  const Vec3 f = normalise({-cp * std::sin(camera.yaw), std::sin(camera.pitch), std::cos(camera.yaw) * cp});
  const Vec3 r = normalise(cross(f, {0, 1, 0}));
  const Vec3 u = cross(r, f);
  // Half the view's height at distance 1; the width follows by multiplying with the aspect.
  const float t = std::tan(camera.fov / 2);

  float near = camera.near;
  for (int i = 0; i < kCascades; ++i) {
    const Vec3 d = normalise(lights[static_cast<size_t>(i)]);
    // A light straight down has no side axis of its own; any horizontal one serves.
    Vec3 s = cross(d, {0, 1, 0});
    s = length(s) > 1e-6f ? normalise(s) : Vec3{1, 0, 0};
    const Vec3 v = cross(s, d);
    const float far = kCascadeFar[i];
    std::array<Vec3, 8> corners{};
    int k = 0;
    for (float z : {near, far}) {
      for (float sx : {-1.0f, 1.0f}) {
        for (float sy : {-1.0f, 1.0f}) {
          // Corners are relative to the camera, which sits at the origin, so the matrices expect
          // camera-relative positions too.
          corners[k++] = add(add(scale(f, z), scale(r, sx * t * z * aspect)), scale(u, sy * t * z));
        }
      }
    }
    Vec3 c{0, 0, 0};
    for (const Vec3& p : corners) c = add(c, p);
    c = scale(c, 1.0f / 8);
    // A sphere about the corners' mean bounds the slice. Its radius depends on the lens and the
    // slice but not on where the camera looks, so turning the camera does not change the texel
    // size beyond rounding. The small floor keeps the divisions below defined.
    float radius = 0.001f;
    for (const Vec3& p : corners) radius = std::max(radius, length(sub(p, c)));
    texel[i] = 2 * radius / static_cast<float>(resolution);

    // The eye stands back by the radius plus kCasterReach, and the depth range ends at the
    // sphere's far side. With a radius of 10 the range is 84 blocks, and the slice takes depths
    // 64/84 = 0.76 to 1; what lies nearer is room for casters.
    const Vec3 eye = sub(c, scale(d, radius + kCasterReach));
    const float depth = 2 * radius + kCasterReach;
    // Rows of the light's clip transform, stored column-major.
    const std::array<std::array<float, 4>, 3> rows{{
        {s[0] / radius, s[1] / radius, s[2] / radius, -dot(s, eye) / radius},
        {v[0] / radius, v[1] / radius, v[2] / radius, -dot(v, eye) / radius},
        {d[0] / depth, d[1] / depth, d[2] / depth, -dot(d, eye) / depth},
    }};
    Mat4 m{};
    for (int col = 0; col < 4; ++col) {
      for (int row = 0; row < 3; ++row) m[col * 4 + row] = rows[row][col];
    }
    // The bottom row is 0, 0, 0, 1, so w stays 1 and the projection is parallel.
    m[15] = 1;
    matrices[i] = m;
    // The next slice starts where this one ended, leaving no gap between cascades.
    near = far;
  }
  return true;
}

}  // namespace shadow

ShadowCascades ShadowCascades::create(const gpu::Device& device, uint32_t resolution) {
  ShadowCascades c{.fit_state = shadow::Fit(resolution)};
  // Read back from the fit, which raises 0 to 1, so quality Off still gets a valid 1x1 texture.
  const uint32_t side = c.fit_state.resolution;
  c.texture = device.create_texture({.label = "shadow-cascades",
                                     .size = {side, side, 3},
                                     .format = gpu::TextureFormat::Depth32Float,
                                     .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::TEXTURE_BINDING});
  auto array = device.create_view(c.texture, {.label = "shadow-array", .dimension = gpu::ViewDimension::D2Array});
  for (uint32_t i = 0; i < 3; ++i) {
    c.layers[i] = device.create_view(c.texture, {.label = "shadow-layer",
                                                 .dimension = gpu::ViewDimension::D2,
                                                 .base_array_layer = i,
                                                 .array_layer_count = 1});
  }
  c.draw_layout = device.create_bind_group_layout(
      {.label = "shadow-draw-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::VERTEX, .type = gpu::BindingType::UniformBuffer}}});
  c.sample_layout = device.create_bind_group_layout(
      {.label = "shadow-sample-layout",
       .entries = {{.binding = 0,
                    .visibility = gpu::ShaderStage::FRAGMENT,
                    .type = gpu::BindingType::Texture,
                    .view_dimension = gpu::ViewDimension::D2Array,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::ComparisonSampler}}});
  // Each lookup compares the fragment's depth with the stored one and passes when it is no farther
  // from the light; linear filtering blends neighbouring comparisons.
  auto sampler = device.create_sampler({.label = "shadow-sampler",
                                        .mag_filter = gpu::FilterMode::Linear,
                                        .min_filter = gpu::FilterMode::Linear,
                                        .compare = gpu::CompareFunction::LessEqual});
  for (uint32_t i = 0; i < 3; ++i) {
    c.uniforms[i] = device.create_buffer({.label = "shadow-cascade-uniform",
                                          .size = sizeof(Mat4),
                                          .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
    c.cascade_binds[i] = device.create_bind_group("shadow-cascade-bind", c.draw_layout, {{.binding = 0, .buffer = c.uniforms[i]}});
    // Holds the identity matrices until the first successful fit.
    device.queue().write_buffer(c.uniforms[i], 0, std::span<const Mat4>(&c.fit_state.matrices[i], 1));
  }
  c.sample_bind = device.create_bind_group("shadow-sample-bind", c.sample_layout,
                                           {{.binding = 0, .texture_view = array}, {.binding = 1, .sampler = sampler}});

  auto module = shader_module(device, "shadow.wgsl");
  gpu::VertexBufferLayout instance{.array_stride = 96, .step_mode = gpu::VertexStepMode::Instance};
  // Six vec4 rows fill the 96-byte stride. Location 3 is skipped, so the shader's inputs must keep
  // these numbers.
  const std::array<uint32_t, 6> locations{2, 4, 5, 6, 7, 8};
  for (uint32_t k = 0; k < 6; ++k) {
    instance.attributes.push_back(
        {.format = gpu::VertexFormat::Float32x4, .offset = 16 * uint64_t{k}, .shader_location = locations[k]});
  }
  auto pipeline = device.create_render_pipeline(
      {.label = "shadow",
       .layout = device.create_pipeline_layout({.label = "shadow-pipeline-layout", .bind_group_layouts = {c.draw_layout}}),
       .vertex_module = module,
       .vertex_entry = "vertex_main",
       .buffers = {{.array_stride = 8,
                    .step_mode = gpu::VertexStepMode::Vertex,
                    .attributes = {{.format = gpu::VertexFormat::Uint32, .offset = 0, .shader_location = 0},
                                   {.format = gpu::VertexFormat::Uint32, .offset = 4, .shader_location = 1}}},
                   instance},
       .primitive = {.topology = gpu::PrimitiveTopology::TriangleList,
                     .front_face = gpu::FrontFace::Ccw,
                     .cull_mode = gpu::CullMode::Back},
       .depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                               .depth_write_enabled = true,
                                               .depth_compare = gpu::CompareFunction::Less,
                                               .bias_constant = 1,
                                               .bias_slope_scale = 1.5f}});
  if (!pipeline) panic("the client's own shadow shader does not build: " + pipeline.error().to_string());
  c.pipeline = *pipeline;
  // Takes no vertex buffers or bind groups. The Always comparison is what lets it replace nearer
  // depths already in the map, which Less would keep.
  auto erase = device.create_render_pipeline(
      {.label = "shadow-erase",
       .layout = device.create_pipeline_layout({.label = "shadow-erase-pipeline-layout", .bind_group_layouts = {}}),
       .vertex_module = module,
       .vertex_entry = "erase_main",
       .primitive = {.topology = gpu::PrimitiveTopology::TriangleList, .cull_mode = gpu::CullMode::None},
       .depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                               .depth_write_enabled = true,
                                               .depth_compare = gpu::CompareFunction::Always}});
  if (!erase) panic("the client's own shadow shader does not build: " + erase.error().to_string());
  c.erase = *erase;
  return c;
}

void ShadowCascades::fit(const gpu::Queue& queue, const Camera& camera, float aspect, std::array<float, 3> sun) {
  std::array<std::array<float, 3>, 3> lights{};
  for (size_t i = 0; i < 3; ++i) {
    // A layer without a light takes the sun at once; otherwise the turn is measured from the light
    // it last adopted, not from the previous frame, so slow steps add up until they pass the
    // limit.
    const bool follows = !light[i] || shadow::turn_between(*light[i], sun) > shadow::held_turn(fit_state.texel[i]);
    lights[i] = follows ? sun : *light[i];
  }
  if (!fit_state.fit_each(camera, aspect, lights)) return;
  // Stored only after the fit succeeds, so a refused sun is not taken for one the map was fitted
  // to.
  for (size_t i = 0; i < 3; ++i) light[i] = lights[i];
  // Written even when every light is held, since the matrices also follow the camera.
  for (int i = 0; i < 3; ++i) queue.write_buffer(uniforms[i], 0, std::span<const Mat4>(&fit_state.matrices[i], 1));
}

}  // namespace varnok::client::render
