/*
 * Turns blocks, items and shadow tiles into instance records, copies them to GPU buffers and
 * builds the pipelines that draw them. item_props composes box matrices on the CPU and
 * reserve_props uploads them, while write_blob_shadows repacks and uploads tiles in one step. Both
 * leave their count in Renderer, so a draw must follow the write and use that count. Attribute
 * offsets in the pipelines must match the record structs byte for byte.
 */
#include "client/render/overlays.h"

#include <bit>
#include <limits>

#include "client/render/renderer.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

// base × translate(offset) × scale(size).
Mat4 placed(const Mat4& base, std::array<float, 3> offset, std::array<float, 3> size) {
  // Column-major: the offset sits in elements 12 to 14. Scaling applies before the offset, which
  // therefore stays in base's units and isn't shrunk by size.
  Mat4 local{};
  local[0] = size[0];
  local[5] = size[1];
  local[10] = size[2];
  local[12] = offset[0];
  local[13] = offset[1];
  local[14] = offset[2];
  local[15] = 1;
  return multiply(base, local);
}

// Bit x + 3y + 9z of occupancy stands for one cell of a 3×3×3 grid, and boxes come out in rising
// bit order. With half 0.3, g is 0.1 and the centres lie at -0.2, 0 and 0.2, so neighbouring boxes
// touch and a full row spans -0.3 to 0.3. A null cell_uvs gives each box the whole rectangle.
void cell_boxes(std::vector<Prop>& out, const Mat4& base, float half, uint32_t occupancy,
                const std::array<float, 4>& whole, const std::array<std::array<float, 4>, 27>* cell_uvs) {
  const float g = half / 3;
  for (int z = 0; z < 3; ++z) {
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int index = x + 3 * y + 9 * z;
        if (!(occupancy >> index & 1u)) continue;
        const std::array<float, 3> offset{(x - 1) * 2 * g, (y - 1) * 2 * g, (z - 1) * 2 * g};
        out.push_back({placed(base, offset, {g, g, g}), cell_uvs ? (*cell_uvs)[index] : whole, {0, 0, 0, 0}});
      }
    }
  }
}

gpu::RenderPipeline build(const gpu::Device& device, const gpu::RenderPipelineDescriptor& desc) {
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) panic("the client's own overlay shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

gpu::PipelineLayout layout(const gpu::Device& device, const char* label, const gpu::BindGroupLayout& world_layout) {
  return device.create_pipeline_layout({.label = label, .bind_group_layouts = {world_layout}});
}

constexpr uint8_t kRgb = gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE;

}  // namespace

BlobInstance blob_instance(const BlobTile& t) {
  return {{t.centre[0], t.centre[1], t.centre[2], t.half_width_share},
          {t.half_width, t.opacity, t.disc_offset[0], t.disc_offset[1]}};
}

std::vector<Prop> item_props(const Mat4& base, float half, uint32_t occupancy, std::array<float, 4> uv, bool item,
                             const std::optional<texture::SlotMask>& mask,
                             const std::optional<std::array<std::array<float, 4>, 27>>& cell_uvs) {
  std::vector<Prop> out;
  // Cell rectangles take precedence, even when item is set. On this path an occupancy of 0 gives
  // an empty list.
  if (cell_uvs) {
    cell_boxes(out, base, half, occupancy, uv, &*cell_uvs);
    return out;
  }
  if (!item) {
    // Bits above 26 are dropped first; otherwise a full block carrying a stray one would miss the
    // comparison below and be split into 27 boxes.
    occupancy &= kFullOccupancy;
    if (occupancy == 0 || occupancy == kFullOccupancy) {
      out.push_back({placed(base, {0, 0, 0}, {half, half, half}), uv, {0, 0, 0, 0}});
    } else {
      cell_boxes(out, base, half, occupancy, uv, nullptr);
    }
    return out;
  }
  if (mask) {
    // Pixel cell edges are fractions of the picture and are scaled into its atlas rectangle: with
    // u from 0.25 to 0.5, a left edge of 0.5 lands at 0.375.
    const float du = uv[2] - uv[0], dv = uv[3] - uv[1];
    for (const texture::PixelCell& p : texture::opaque_pixel_cells(*mask)) {
      // Sixteen columns share a width of 2 × half, so each has a half-width of half / 16. The
      // half-depth is twice that, which makes a column two pixels thick.
      out.push_back({placed(base, {p.centre_x * half, p.centre_y * half, 0}, {half / 16, half / 16, half / 8}),
                     {uv[0] + p.left * du, uv[1] + p.top * dv, uv[0] + p.right * du, uv[1] + p.bottom * dv},
                     {1, 0, 0, 0}});
    }
    // A mask without opaque pixels adds no boxes and falls through to the flat one, so the item
    // still shows.
    if (!out.empty()) return out;
  }
  out.push_back({placed(base, {0, 0, 0}, {half, half, half / 8}), uv, {1, 0, 0, 0}});
  return out;
}

uint32_t grown_capacity(uint64_t n) {
  if (n <= 1) return 1;
  return static_cast<uint32_t>(std::bit_ceil(n));
}

// Growing replaces the buffer, so read prop_buffer again after this call instead of keeping an
// older handle. Old contents aren't carried over because the whole list is rewritten. An empty
// list, or one too long for a 32-bit count, zeroes the count and leaves the buffer alone.
void Renderer::reserve_props(std::span<const Prop> props) {
  const uint64_t n = props.size();
  prop_count = n > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(n);
  if (prop_count == 0) return;
  if (prop_count > prop_capacity) {
    prop_capacity = grown_capacity(prop_count);
    prop_buffer = gpu.device.create_buffer({.label = "props",
                                            .size = uint64_t{prop_capacity} * kPropBytes,
                                            .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  }
  gpu.queue.write_buffer(prop_buffer, 0, props.first(prop_count));
}

void Renderer::write_blob_shadows(std::span<const BlobTile> tiles) {
  // The blob buffer doesn't grow: tiles past its capacity are dropped from the end of the list.
  const size_t k = std::min<size_t>(tiles.size(), blob_shadow_capacity);
  blob_shadow_count = static_cast<uint32_t>(k);
  if (k == 0) return;
  std::vector<BlobInstance> instances;
  instances.reserve(k);
  for (const BlobTile& t : tiles.first(k)) instances.push_back(blob_instance(t));
  gpu.queue.write_buffer(blob_shadow_buffer, 0, std::span<const BlobInstance>(instances));
}

gpu::RenderPipeline blob_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                  const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format) {
  // Locations 0 and 1 are centre and shape of BlobInstance. No per-vertex data is bound, so the
  // shader has to derive the corners from the vertex index.
  gpu::VertexBufferLayout instances{.array_stride = kBlobShadowBytes, .step_mode = gpu::VertexStepMode::Instance};
  instances.attributes = {{gpu::VertexFormat::Float32x4, 0, 0}, {gpu::VertexFormat::Float32x4, 16, 1}};
  return build(device, {.label = "blob",
                        .layout = layout(device, "blob-pipeline-layout", world_layout),
                        .vertex_module = module,
                        .buffers = {instances},
                        .fragment_module = module,
                        .targets = {{.format = format, .blend = gpu::BlendState::alpha_blending(), .write_mask = kRgb}},
                        .primitive = {.cull_mode = gpu::CullMode::None},
                        .depth_stencil = gpu::DepthStencilState{.depth_write_enabled = false,
                                                                .depth_compare = gpu::CompareFunction::Less}});
}

gpu::RenderPipeline prop_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                  const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format) {
  gpu::VertexBufferLayout instances{.array_stride = kPropBytes, .step_mode = gpu::VertexStepMode::Instance};
  // Locations 0 to 3 take the matrix columns, 4 the atlas rectangle and 5 the flags; six times 16
  // bytes makes up the 96 of Prop.
  for (uint32_t k = 0; k < 6; ++k) instances.attributes.push_back({gpu::VertexFormat::Float32x4, 16 * uint64_t{k}, k});
  // Props write alpha to the half-float target only; elsewhere the alpha already there is kept.
  const uint8_t mask = format == gpu::TextureFormat::Rgba16Float ? gpu::ColorWrite::ALL : kRgb;
  return build(device, {.label = "prop",
                        .layout = layout(device, "prop-pipeline-layout", world_layout),
                        .vertex_module = module,
                        .buffers = {instances},
                        .fragment_module = module,
                        .targets = {{.format = format, .write_mask = mask}},
                        .primitive = {.cull_mode = gpu::CullMode::Back},
                        .depth_stencil = gpu::DepthStencilState{.depth_write_enabled = true,
                                                                .depth_compare = gpu::CompareFunction::Less}});
}

// Vertices are read in pairs, one line each. LessEqual lets a line through where its depth equals
// the stored one, and as depth isn't written, lines never hide what is drawn later.
gpu::RenderPipeline selection_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                       const gpu::BindGroupLayout& world_layout, gpu::TextureFormat format) {
  gpu::VertexBufferLayout vertices{.array_stride = kLineVertexBytes, .step_mode = gpu::VertexStepMode::Vertex};
  vertices.attributes = {{gpu::VertexFormat::Float32x3, 0, 0}};
  return build(device, {.label = "selection",
                        .layout = layout(device, "selection-pipeline-layout", world_layout),
                        .vertex_module = module,
                        .buffers = {vertices},
                        .fragment_module = module,
                        .targets = {{.format = format}},
                        .primitive = {.topology = gpu::PrimitiveTopology::LineList},
                        .depth_stencil = gpu::DepthStencilState{.depth_write_enabled = false,
                                                                .depth_compare = gpu::CompareFunction::LessEqual}});
}

}  // namespace varnok::client::render
