/*
 * Builds the boxes of an arm and its held stack on the CPU, then draws them as instances of one
 * shader-made box. build_held_mesh is pure: it takes a hand's state and returns Pieces.
 * write_instances uploads them and records their count, and draw uses that count, so the upload
 * has to come before the draw. create must run before either, since it makes the buffers and the
 * bind group they use.
 */
#include "client/render/viewmodel.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kBlockHalf = 0.085f;
// A third of the full block width: 2 * 0.085 / 3 = 0.0567. kCellHalf is half of that, so
// neighbouring cells touch without a gap.
constexpr float kCellStep = 0.056666668f;
constexpr float kCellHalf = 0.028333334f;
// Sixteen pixels span the block's width: 0.085 / 16 = 0.0053125. The slab's half depth is twice
// that.
constexpr float kPixelHalf = 0.0053125f;
constexpr float kSlabHalf = 0.010625f;

gpu::Buffer instance_buffer(const gpu::Device& device, uint64_t pieces) {
  return device.create_buffer({.label = "viewmodel-instances",
                               .size = pieces * sizeof(Piece),
                               .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
}

}  // namespace

Viewmodel Viewmodel::create(const Gpu& gpu, const gpu::TextureView& atlas, const gpu::Sampler& sampler,
                            gpu::TextureFormat format) {
  const gpu::Device& device = gpu.device;
  Viewmodel v;
  const gpu::ShaderModule module = shader_module(device, "viewmodel.wgsl");
  v.bind_layout = device.create_bind_group_layout(
      {.label = "viewmodel-bind-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::VERTEX, .type = gpu::BindingType::UniformBuffer},
                   {.binding = 1, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Texture,
                    .sampler_binding = 2},
                   {.binding = 2, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Sampler}}});
  v.projection = device.create_buffer(
      {.label = "viewmodel-projection", .size = sizeof(Mat4) + 16, .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  // The bind group refers to the layout and the projection buffer, so both must exist by now.
  v.rebind_atlas(gpu, atlas, sampler);
  v.instances = instance_buffer(device, v.capacity);
  gpu::VertexBufferLayout pieces{.array_stride = sizeof(Piece), .step_mode = gpu::VertexStepMode::Instance};
  // The four attributes sit at bytes 0, 16, 32 and 48, matching the order of Piece's arrays.
  // Reordering those fields changes what each shader location receives.
  for (uint32_t k = 0; k < 4; ++k) pieces.attributes.push_back({gpu::VertexFormat::Float32x4, 16 * uint64_t{k}, k});
  auto pipeline = device.create_render_pipeline(
      {.label = "viewmodel",
       .layout = device.create_pipeline_layout(
           {.label = "viewmodel-pipeline-layout", .bind_group_layouts = {v.bind_layout}}),
       .vertex_module = module,
       .buffers = {pieces},
       .fragment_module = module,
       .targets = {{.format = format,
                    .blend = gpu::BlendState::alpha_blending(),
                    .write_mask = gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE}},
       .primitive = {.cull_mode = gpu::CullMode::Back}});
  if (!pipeline) panic("the client's own view model shader does not build: " + pipeline.error().to_string());
  v.pipeline = *pipeline;
  return v;
}

// The bind group keeps the view it was given, so a replaced atlas is not sampled until this runs
// again.
void Viewmodel::rebind_atlas(const Gpu& gpu, const gpu::TextureView& atlas, const gpu::Sampler& sampler) {
  bind = gpu.device.create_bind_group("viewmodel-bind", bind_layout,
                                      {{.binding = 0, .buffer = projection},
                                       {.binding = 1, .texture_view = atlas},
                                       {.binding = 2, .sampler = sampler}});
}

std::vector<HeldCell> Viewmodel::block_cells(uint32_t mask) {
  std::vector<HeldCell> out;
  // The index counts x fastest, then y, then z: cell 5 is x 1, y 0, z -1. Going upwards runs from
  // the far layer to the near one, which matters because no depth test sorts the boxes.
  for (uint8_t i = 0; i < 27; ++i) {
    if (!(mask >> i & 1u)) continue;
    out.push_back({1,
                   i,
                   {0, 0, 1, 1},
                   {static_cast<float>(i % 3 - 1) * kCellStep, static_cast<float>(i / 3 % 3 - 1) * kCellStep,
                    static_cast<float>(i / 9 - 1) * kCellStep},
                   {kCellHalf, kCellHalf, kCellHalf}});
  }
  return out;
}

std::vector<Piece> Viewmodel::build_held_mesh(Hand hand, const HandView& view) {
  std::vector<Piece> out;
  if (hand == Hand::Left && view.holds == 0) return out;
  const float s = hand == Hand::Right ? 1.0f : -1.0f;
  // The sine is 0 at both ends of the swing and 1 in the middle, so the arm leaves its rest pose
  // and returns to it. At 0.5 a right arm rolls 0.45 + 0.9 = 1.35.
  const float k = std::sin(std::clamp(view.swing, 0.0f, 1.0f) * kPi);
  const float theta = (0.9f * k + 0.45f) * s;
  const float arm_y = -0.06f * k - 0.33f;
  const float arm_z = 0.12f * k - 0.55f;
  // The arm goes first, so the held boxes are drawn over it.
  out.push_back({{0.36f * s, arm_y, arm_z, theta}, {0.055f, 0.13f, 0.055f, 0}, {0, 0, 0, 0}, {0.85f, 0.66f, 0.52f, 1}});
  if (view.holds != 1) return out;

  std::vector<HeldCell> boxes;
  // Bits above the 27 cells are dropped, or a full block with stray high bits would not compare
  // equal to 0x7FFFFFF.
  const uint32_t mask = view.cell_mask & 0x7FFFFFF;
  // Per-cell stacks win over flat ones, and an empty mask here gives no box at all.
  if (view.per_cell != 0) {
    boxes = block_cells(view.cell_mask);
  } else if (view.flat != 0) {
    if (view.has_opaque_mask & 1) {
      for (const texture::PixelCell& p : texture::opaque_pixel_cells(view.opaque_mask)) {
        boxes.push_back({0, 0, {p.left, p.top, p.right, p.bottom}, {0.085f * p.centre_x, 0.085f * p.centre_y, 0},
                         {kPixelHalf, kPixelHalf, kSlabHalf}});
      }
    }
    // No mask, or a mask without an opaque pixel, still shows the item as one slab.
    if (boxes.empty()) boxes.push_back({0, 0, {0, 0, 1, 1}, {0, 0, 0}, {kBlockHalf, kBlockHalf, kSlabHalf}});
  } else if (mask != 0 && mask != 0x7FFFFFF) {
    boxes = block_cells(mask);
  } else {
    boxes.push_back({0, 0, {0, 0, 1, 1}, {0, 0, 0}, {kBlockHalf, kBlockHalf, kBlockHalf}});
  }

  const float gx = 0.36f * s + 0.114f * s * std::sin(theta);
  const float gy = arm_y + 0.114f * std::cos(theta);
  const float phi = 0.4f * theta;
  const float c = std::cos(phi), sn = std::sin(phi);
  for (const HeldCell& b : boxes) {
    const auto& [x, y, z] = b.offset;
    // Partial blocks without per-cell rectangles also have kind 1, so both conditions are needed
    // before cell_rects is read.
    const std::array<float, 4>& r =
        b.kind == 1 && view.per_cell != 0 ? view.cell_rects[std::min<uint8_t>(b.cell, 26)] : view.item_rect;
    // sub is a fraction of the chosen rectangle: with u from 0.5 to 0.75, a sub left edge of 0.5
    // gives 0.625.
    const float du = r[2] - r[0], dv = r[3] - r[1];
    out.push_back({{gx + x * c - y * sn, gy + x * sn + y * c, arm_z + z, phi},
                   {b.half[0], b.half[1], b.half[2], 0},
                   {r[0] + b.sub[0] * du, r[1] + b.sub[1] * dv, r[0] + b.sub[2] * du, r[1] + b.sub[3] * dv},
                   {1, 1, 1, 1}});
  }
  return out;
}

void Viewmodel::write_instances(const Gpu& gpu, const Mat4& matrix, std::array<float, 3> light,
                                std::span<const Piece> pieces) {
  const uint64_t n = pieces.size();
  count = n;
  // Sixteen floats of matrix, three of light and one left at zero fill the uniform buffer's 80
  // bytes.
  std::array<float, 20> view{};
  std::copy(matrix.begin(), matrix.end(), view.begin());
  std::copy(light.begin(), light.end(), view.begin() + 16);
  gpu.queue.write_buffer(projection, 0, std::span<const std::array<float, 20>>(&view, 1));
  if (n == 0) return;
  // 515 pieces outgrow the first 514 and give 1024. Old contents need no copy because all pieces
  // are written below, and the bind group stays valid because it does not hold this buffer.
  if (n > capacity) {
    capacity = n < 2 ? 1 : std::bit_ceil(n);
    instances = instance_buffer(gpu.device, capacity);
  }
  gpu.queue.write_buffer(instances, 0, pieces);
}

void Viewmodel::draw(gpu::RenderPass& pass) const {
  if (count == 0) return;
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, bind);
  pass.set_vertex_buffer(0, instances);
  // 36 vertices are the twelve triangles of a box. No buffer steps per vertex, so the corners come
  // from the shader.
  pass.draw(36, static_cast<uint32_t>(count));
}

}  // namespace varnok::client::render
