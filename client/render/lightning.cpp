/*
 * Expands lightning bolts into ribbons on the CPU and draws them as instances whose light is added
 * to the frame. lightning_instances fills a list, upload copies it to the GPU and sets count,
 * write_view stores the camera's record, and draw reads both buffers. Upload has to come first,
 * because write_view and draw do nothing while count is 0.
 */
#include "client/render/lightning.h"

#include <algorithm>
#include <cmath>

#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

// Appends without clearing, so several bolts can share one list.
void lightning_instances(const LightningSpec& bolt, std::span<const BoltSegment> segments, float ticks,
                         std::array<float, 3> offset, std::vector<LightningRibbon>& out) {
  const float brightness = lightning::flash_intensity(bolt.seed, bolt.ticks, ticks);
  // Written as a negated comparison so that a NaN brightness also ends here.
  if (!(brightness > 0)) return;
  for (const BoltSegment& s : segments) {
    const float strength = s.width;
    if (!(brightness * strength > 0)) continue;
    LightningRibbon r;
    for (int k = 0; k < 3; ++k) {
      r.start[k] = s.a[k] + offset[k];
      r.end[k] = s.b[k] + offset[k];
      r.colour[k] = bolt.colour[k] * brightness * strength;
    }
    // Width keeps half its size as strength falls, while light falls in full: at strength 0.4 a
    // bolt 0.5 wide gives a ribbon of 0.35 with 0.4 of the light.
    r.width = bolt.width * (0.5f + 0.5f * strength);
    out.push_back(r);
  }
}

std::array<float, 4> lightning_right(const Camera& camera, uint32_t height) {
  std::array<float, 3> d{-std::cos(camera.pitch) * std::sin(camera.yaw), std::sin(camera.pitch),
                         std::cos(camera.pitch) * std::cos(camera.yaw)};
  const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (dl > 0 && std::isfinite(dl)) {
    for (float& c : d) c /= dl;
  }
  // The view direction turned a quarter about the vertical axis: looking along +z gives (-1, 0,
  // 0).
  std::array<float, 3> right{-d[2], 0, d[0]};
  const float rl = std::sqrt(right[0] * right[0] + right[2] * right[2]);
  // A direction without a horizontal part, or a NaN angle, fails this test and yields a zero
  // vector instead of a division that spreads NaN into the shader.
  if (rl > 0 && std::isfinite(rl)) {
    right[0] /= rl;
    right[2] /= rl;
  } else {
    right = {0, 0, 0};
  }
  const float half = camera.fov / 2;
  const float rows = static_cast<float>(std::max(height, 1u));
  // Cosine over sine is 1 / tan(half), so this is 2 tan(half) / rows, the view's height one block
  // away shared among the pixel rows. A 90 degree view over 100 rows gives 0.02. The lower bound
  // keeps the divisor positive.
  const float pixel = 2 / std::max(rows * std::cos(half) / std::sin(half), 1.1920929e-7f);
  return {right[0], right[1], right[2], pixel};
}

LightningPass LightningPass::create(const Gpu& gpu) {
  const gpu::Device& device = gpu.device;
  LightningPass p;
  const gpu::ShaderModule module = shader_module(device, "lightning.wgsl");
  const gpu::BindGroupLayout layout = device.create_bind_group_layout(
      {.label = "lightning-bind-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::VERTEX, .type = gpu::BindingType::UniformBuffer}}});
  p.view = device.create_buffer({.label = "lightning-view",
                                 .size = sizeof(LightningView),
                                 .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  // Allocated once at full capacity, 3072 * 48 = 147456 bytes, so upload never has to grow it.
  p.instances = device.create_buffer({.label = "lightning",
                                      .size = uint64_t{kCapacity} * sizeof(RibbonInstance),
                                      .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  p.bind_group = device.create_bind_group("lightning", layout, {{.binding = 0, .buffer = p.view}});
  const gpu::PipelineLayout pipeline_layout =
      device.create_pipeline_layout({.label = "lightning-pipeline-layout", .bind_group_layouts = {layout}});
  gpu::VertexBufferLayout instance_layout{.array_stride = sizeof(RibbonInstance),
                                          .step_mode = gpu::VertexStepMode::Instance};
  // Offsets 0, 16 and 32 follow the three vectors of RibbonInstance; a change to that struct must
  // be repeated here and in the shader's inputs.
  instance_layout.attributes = {{gpu::VertexFormat::Float32x4, 0, 0},
                                {gpu::VertexFormat::Float32x4, 16, 1},
                                {gpu::VertexFormat::Float32x4, 32, 2}};
  // Adding gives the same sum in any order, so ribbons need no sorting. The write mask below
  // leaves the target's alpha alone.
  const gpu::BlendComponent add{gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add};
  // The order here is what draw's variant selects, and a pipeline's format must match the pass it
  // is used in.
  const gpu::TextureFormat formats[2] = {gpu.target_format(), gpu::TextureFormat::Rgba16Float};
  for (int i = 0; i < 2; ++i) {
    auto pipeline = device.create_render_pipeline(
        {.label = "lightning",
         .layout = pipeline_layout,
         .vertex_module = module,
         .buffers = {instance_layout},
         .fragment_module = module,
         .targets = {{.format = formats[i],
                      .blend = gpu::BlendState{add, add},
                      .write_mask = gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE}},
         .primitive = {.front_face = gpu::FrontFace::Ccw, .cull_mode = gpu::CullMode::None},
         .depth_stencil =
             gpu::DepthStencilState{.depth_write_enabled = false, .depth_compare = gpu::CompareFunction::Less}});
    if (!pipeline) panic("the client's own lightning shader does not build: " + pipeline.error().to_string());
    p.pipelines[i] = *pipeline;
  }
  return p;
}

void LightningPass::upload(const Gpu& gpu, std::span<const LightningRibbon> ribbons) {
  const size_t k = std::min<size_t>(ribbons.size(), kCapacity);
  // Set before the early return, so an empty list stops the previous bolts from being drawn
  // although their data stays in the buffer. Ribbons past the capacity are dropped from the end.
  count = static_cast<uint32_t>(k);
  if (k == 0) return;
  std::vector<RibbonInstance> out;
  out.reserve(k);
  for (const LightningRibbon& r : ribbons.first(k)) {
    out.push_back({{r.start[0], r.start[1], r.start[2], r.width},
                   {r.end[0], r.end[1], r.end[2], 0},
                   {r.colour[0], r.colour[1], r.colour[2], 0}});
  }
  gpu.queue.write_buffer(instances, 0, std::span<const RibbonInstance>(out));
}

void LightningPass::write_view(const Gpu& gpu, const Camera& camera, const Mat4& view_projection, uint32_t height) {
  if (count == 0) return;
  const LightningView v{view_projection, lightning_right(camera, height)};
  gpu.queue.write_buffer(view, 0, std::span<const LightningView>(&v, 1));
}

void LightningPass::draw(gpu::RenderPass& pass, int variant) const {
  if (count == 0) return;
  pass.set_pipeline(pipelines[variant == 1 ? 1 : 0]);
  pass.set_bind_group(0, bind_group);
  pass.set_vertex_buffer(0, instances);
  // The only vertex buffer advances per instance, so the shader must place the 12 vertices from
  // their index.
  pass.draw(12, count);
}

}  // namespace varnok::client::render
