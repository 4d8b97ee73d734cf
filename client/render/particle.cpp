/*
 * Draws particles as instanced quads, either plain or textured with a registered picture. create
 * builds the buffers, layouts and pipelines once, and set_picture adds bind groups by content
 * hash. Each frame upload must run first, since it sets the count and runs that write_view and
 * draw rely on; write_view then fills the uniform, and draw issues one call per run. Both do
 * nothing while the count is 0, so a frame without particles leaves the old buffer contents in
 * place unused.
 */
#include "client/render/particle.h"

#include <algorithm>
#include <cmath>

#include "client/render/renderer.h"
#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

constexpr uint8_t kRgb = gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE;

std::array<float, 3> normalised(std::array<float, 3> v) {
  // The test below is written as a negated greater-than so that a NaN length also gives the zero
  // vector instead of passing through the division.
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Looking straight up or down leaves no horizontal right, only rounding noise.
  if (!(length > 1e-6f)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Blending is on and depth is tested but not written, so particles vanish behind the world yet
// don't cut holes in each other. The entry point in fragment is what tells the plain and the
// textured variant apart, along with the layout.
gpu::RenderPipeline particle_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                      const gpu::PipelineLayout& layout, const char* label, const char* fragment,
                                      gpu::TextureFormat format) {
  gpu::VertexBufferLayout instances{.array_stride = ParticlePass::kInstanceBytes,
                                    .step_mode = gpu::VertexStepMode::Instance};
  // Centre, colour and sky at offsets 0, 16 and 32 fill the 36 bytes of ParticleInstance exactly.
  instances.attributes = {{gpu::VertexFormat::Float32x4, 0, 0},
                          {gpu::VertexFormat::Float32x4, 16, 1},
                          {gpu::VertexFormat::Float32, 32, 2}};
  auto pipeline = device.create_render_pipeline(
      {.label = label,
       .layout = layout,
       .vertex_module = module,
       .buffers = {instances},
       .fragment_module = module,
       .fragment_entry = fragment,
       .targets = {{.format = format, .blend = gpu::BlendState::alpha_blending(), .write_mask = kRgb}},
       .primitive = {.cull_mode = gpu::CullMode::None},
       .depth_stencil =
           gpu::DepthStencilState{.depth_write_enabled = false, .depth_compare = gpu::CompareFunction::Less}});
  if (!pipeline) panic("the client's own particle shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

// Plain records first, then pictured ones by their hash bytes.
bool picture_before(const std::optional<ContentHash>& a, const std::optional<ContentHash>& b) {
  // Two plain records compare as equal, so neither goes before the other; the sort needs this
  // strict ordering.
  if (!a) return b.has_value();
  if (!b) return false;
  return a->bytes < b->bytes;
}

}  // namespace

std::pair<std::array<float, 3>, std::array<float, 3>> particle_axes(float yaw, float pitch) {
  // With yaw and pitch 0 the forward vector is (0, 0, 1), which gives right (-1, 0, 0) and up (0,
  // 1, 0).
  const std::array<float, 3> f =
      normalised({-std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
  const std::array<float, 3> right = normalised({-f[2], 0, f[0]});
  // Up is the cross product of right and forward. When right is zero, up comes out as zero too.
  const std::array<float, 3> up = normalised({right[1] * f[2] - right[2] * f[1], right[2] * f[0] - right[0] * f[2],
                                              right[0] * f[1] - right[1] * f[0]});
  return {right, up};
}

ParticlePass ParticlePass::create(const Renderer& renderer) {
  const gpu::Device& device = renderer.gpu.device;
  ParticlePass p;
  const gpu::ShaderModule module = shader_module(device, "particle.wgsl");
  const gpu::BindGroupLayout bind_layout = device.create_bind_group_layout(
      {.label = "particle-bind-layout",
       .entries = {{.binding = 0,
                    .visibility = gpu::ShaderStage::VERTEX | gpu::ShaderStage::FRAGMENT,
                    .type = gpu::BindingType::UniformBuffer}}});
  p.view = device.create_buffer(
      {.label = "particle-view", .size = sizeof(ParticleView), .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  // Sized once for 8192 instances, 294912 bytes; upload cuts its input to fit, so the buffer never
  // has to grow.
  p.instances = device.create_buffer({.label = "particles",
                                      .size = kCapacity * kInstanceBytes,
                                      .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  p.picture_layout = device.create_bind_group_layout(
      {.label = "particle-picture-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Sampler}}});
  // Nearest magnification keeps the pixels of a small picture sharp when it is enlarged; linear
  // minification smooths it when it shrinks.
  p.picture_sampler = device.create_sampler({.label = "particle-picture-sampler",
                                             .mag_filter = gpu::FilterMode::Nearest,
                                             .min_filter = gpu::FilterMode::Linear,
                                             .mipmap_filter = gpu::FilterMode::Nearest});
  p.view_bind = device.create_bind_group("particle", bind_layout, {{.binding = 0, .buffer = p.view}});
  // The plain layout has group 0 only, so plain runs can be drawn with no picture bound. The
  // textured one has the same group 0 and adds the picture as group 1.
  const gpu::PipelineLayout plain =
      device.create_pipeline_layout({.label = "particle-pipeline-layout", .bind_group_layouts = {bind_layout}});
  const gpu::PipelineLayout textured = device.create_pipeline_layout(
      {.label = "particle-textured-layout", .bind_group_layouts = {bind_layout, p.picture_layout}});
  // The order is fixed by draw, whose target number indexes both pipeline arrays.
  const gpu::TextureFormat formats[2] = {renderer.target_format, gpu::TextureFormat::Rgba16Float};
  for (int i = 0; i < 2; ++i) {
    p.plain_pipelines[i] = particle_pipeline(device, module, plain, "particles", "fragment_main", formats[i]);
    p.textured_pipelines[i] =
        particle_pipeline(device, module, textured, "particle-textured", "fragment_textured", formats[i]);
  }
  return p;
}

void ParticlePass::set_picture(const Renderer& renderer, const ContentHash& hash, std::span<const uint8_t> rgba,
                               uint32_t width, uint32_t height) {
  // Zero sizes are ruled out before the division below. Dividing the byte count, rather than
  // multiplying width by height, can't overflow: 1024 bytes at width 16 give 16 rows. A rejected
  // picture leaves an earlier one under the same hash in place.
  const gpu::Device& device = renderer.gpu.device;
  // A picture whose pixels do not cover its size is not drawn from: it would read past them.
  if (width == 0 || height == 0 || rgba.size() / 4 / width < height) return;
  // The sRGB format makes sampling return linear colour.
  gpu::Texture texture =
      device.create_texture({.label = "particle-picture",
                             .size = {width, height, 1},
                             .format = gpu::TextureFormat::Rgba8UnormSrgb,
                             .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  // Bytes past the last row are cut off, and the product is taken in size_t to avoid 32-bit
  // overflow.
  renderer.gpu.queue.write_texture(texture, 0, {0, 0, 0},
                                   std::as_bytes(rgba.first(size_t{width} * height * 4)), 4 * width, height,
                                   {width, height, 1});
  // Assigning through the hash replaces an earlier entry. The map keeps just the bind group; the
  // texture and view handles are local to this call.
  pictures[hash] = device.create_bind_group(
      "particle-picture", picture_layout,
      {{.binding = 0, .texture_view = device.create_view(texture)}, {.binding = 1, .sampler = picture_sampler}});
}

void ParticlePass::upload(const Renderer& renderer, std::span<const ParticleDraw> records) {
  // The cut comes before the sort, so which records are dropped depends on the caller's order and
  // not on their pictures.
  const size_t n = std::min<size_t>(records.size(), kCapacity);
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // Indices are sorted instead of the larger records. Stability keeps the caller's order within a
  // picture, which matters because blended particles depend on draw order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return picture_before(records[a].picture, records[b].picture); });
  runs.clear();
  std::vector<ParticleInstance> out;
  out.reserve(n);
  for (uint32_t index : order) {
    const ParticleDraw& r = records[index];
    const uint32_t at = static_cast<uint32_t>(out.size());
    // A run covers instances start up to but not including end. Pictures A, none, A, B, with A
    // before B, sort to indices 1, 0, 2, 3 and give the runs plain 0–1, A 1–3 and B 3–4.
    if (runs.empty() || runs.back().picture != r.picture) runs.push_back({r.picture, at, at});
    out.push_back({r.centre, r.colour, r.sky});
    runs.back().end = at + 1;
  }
  count = static_cast<uint32_t>(n);
  if (n > 0) renderer.gpu.queue.write_buffer(instances, 0, std::span<const ParticleInstance>(out));
}

void ParticlePass::write_view(const Renderer& renderer, const Camera& camera, const Mat4& view_projection) {
  if (count == 0) return;
  const auto [right, up] = particle_axes(camera.yaw, camera.pitch);
  ParticleView v;
  v.view_projection = view_projection;
  // The fog values travel in the unused w components, which keeps the uniform at 128 bytes; the
  // shader must read them from the same places.
  v.right = {right[0], right[1], right[2], renderer.fog_far};
  v.up = {up[0], up[1], up[2], renderer.fog_curve};
  v.sky = {renderer.sky_colour[0], renderer.sky_colour[1], renderer.sky_colour[2], renderer.fog_vertical};
  v.cave_fog = {renderer.cave_fog[0], renderer.cave_fog[1], renderer.cave_fog[2], 0};
  renderer.gpu.queue.write_buffer(view, 0, std::span<const ParticleView>(&v, 1));
}

void ParticlePass::draw(gpu::RenderPass& pass, int target) const {
  if (count == 0) return;
  // Any target other than 1 falls back to the surface pipelines, so the index stays within the
  // arrays.
  const size_t t = target == 1 ? 1 : 0;
  pass.set_bind_group(0, view_bind);
  pass.set_vertex_buffer(0, instances);
  for (const ParticleRun& run : runs) {
    if (run.start >= run.end) continue;
    // A hash with no registered picture also ends at pictures.end(), so its particles are drawn
    // plain instead of being skipped.
    auto picture = run.picture ? pictures.find(*run.picture) : pictures.end();
    if (picture != pictures.end()) {
      pass.set_pipeline(textured_pipelines[t]);
      pass.set_bind_group(1, picture->second);
    } else {
      pass.set_pipeline(plain_pipelines[t]);
    }
    // The last argument is the first instance, so each run reads its own slice of the shared
    // buffer without binding it again.
    pass.draw(6, run.end - run.start, 0, run.start);
  }
}

}  // namespace varnok::client::render
