/*
 * Turns the interface's tessellated shapes into GPU draws. draw_hud_pass drives each frame: it
 * applies texture changes, lets update_buffers upload the geometry and screen data, records render
 * inside one pass, submits, and only then frees textures. update_buffers and render must receive
 * the same shapes, screen and target, because render draws from whatever the last upload left in
 * the shared buffers. Textures live in a map from id to bind group, which render looks up for each
 * command, so an id without an entry costs only its own draws.
 */
#include "client/ui/hud_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::ui {

namespace {

// Doubles from 4096 until the request fits, so 5000 bytes get 8192. Geometry that grows a little
// each frame then seldom needs a new buffer.
uint64_t grown(uint64_t needed) {
  uint64_t size = 4096;
  while (size < needed) size *= 2;
  return size;
}

}  // namespace

UiRenderer::UiRenderer(const gpu::Device& device) : device_(&device) {
  screen_layout_ = device.create_bind_group_layout(
      {.label = "ui-screen-layout",
       .entries = {{.binding = 0,
                    .visibility = gpu::ShaderStage::VERTEX | gpu::ShaderStage::FRAGMENT,
                    .type = gpu::BindingType::UniformBuffer}}});
  texture_layout_ = device.create_bind_group_layout(
      {.label = "ui-texture-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Sampler}}});
  // The order fixes the group numbers: the screen data is group 0 and the texture with its sampler
  // is group 1, as render binds them.
  pipeline_layout_ =
      device.create_pipeline_layout({.label = "ui-layout", .bind_group_layouts = {screen_layout_, texture_layout_}});
  shader_ = render::shader_module(device, "ui.wgsl");
  sampler_ = device.create_sampler({.label = "ui-linear",
                                    .mag_filter = gpu::FilterMode::Linear,
                                    .min_filter = gpu::FilterMode::Linear,
                                    .mipmap_filter = gpu::FilterMode::Nearest,
                                    .lod_max_clamp = 0.0f});
  nearest_sampler_ = device.create_sampler({.label = "ui-nearest",
                                            .mag_filter = gpu::FilterMode::Nearest,
                                            .min_filter = gpu::FilterMode::Nearest,
                                            .mipmap_filter = gpu::FilterMode::Nearest,
                                            .lod_max_clamp = 0.0f});
  // The 16 bytes match the struct update_buffers writes: two floats and two 32-bit integers. The
  // buffer is never replaced, so the bind group made from it here serves every frame.
  screen_buffer_ = device.create_buffer(
      {.label = "ui-screen", .size = 16, .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  screen_group_ = device.create_bind_group("ui-screen", screen_layout_, {{.binding = 0, .buffer = screen_buffer_}});
}

// Builds one pipeline per target format on first use and keeps it. The returned reference survives
// later insertions, since a std::map does not move its elements.
const gpu::RenderPipeline& UiRenderer::pipeline(gpu::TextureFormat target) {
  auto it = pipelines_.find(target);
  if (it != pipelines_.end()) return it->second;
  // Source colours already carry their alpha, so they are added unscaled: 64 at alpha 128 over a
  // background of 100 gives 64 + 100 * 127/255, about 114. Straight-alpha colours would come out
  // too bright here.
  gpu::BlendComponent premultiplied{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha,
                                    gpu::BlendOperation::Add};
  auto made = device_->create_render_pipeline(
      {.label = "ui",
       .layout = pipeline_layout_,
       .vertex_module = shader_,
       .buffers = {{.array_stride = sizeof(ImDrawVert),
                    .attributes = {{gpu::VertexFormat::Float32x2, offsetof(ImDrawVert, pos), 0},
                                   {gpu::VertexFormat::Float32x2, offsetof(ImDrawVert, uv), 1},
                                   {gpu::VertexFormat::Unorm8x4, offsetof(ImDrawVert, col), 2}}}},
       .fragment_module = shader_,
       .targets = {{.format = target, .blend = gpu::BlendState{premultiplied, premultiplied}}},
       .primitive = {.cull_mode = gpu::CullMode::None}});
  if (!made) panic("the interface pipeline does not build: " + made.error().to_string());
  return pipelines_.emplace(target, *made).first->second;
}

void UiRenderer::update_texture(TextureId id, const ImageData& image) {
  // An empty image or a wrong byte count leaves any earlier texture under this id in place.
  // Widening to size_t before multiplying keeps the product from wrapping at 32 bits.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) return;
  // Larger than the device can hold (a font atlas grown by very many fonts): drawn without it.
  uint32_t limit = device_->limits().max_texture_dimension_2d;
  // A reported limit of 0 counts as no limit.
  if (limit != 0 && (image.width > limit || image.height > limit)) {
    // Removing the entry also drops an older image of the same id, so render skips its commands
    // instead of showing outdated content.
    textures_.erase(id);
    return;
  }
  auto texture = device_->create_texture({.label = image.label,
                                          .size = {image.width, image.height, 1},
                                          .format = gpu::TextureFormat::Rgba8Unorm,
                                          .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  // Rows are tightly packed at width * 4 bytes, which the size check above has established.
  device_->queue().write_texture(texture, 0, {0, 0, 0}, std::as_bytes(std::span<const uint8_t>(image.rgba)),
                                 image.width * 4, image.height, {image.width, image.height, 1});
  auto group = device_->create_bind_group(
      image.label, texture_layout_,
      {{.binding = 0, .texture_view = device_->create_view(texture)}, {.binding = 1, .sampler = image.nearest ? nearest_sampler_ : sampler_}});
  textures_[id] = Entry{std::move(texture), std::move(group)};
}

void UiRenderer::free_texture(TextureId id) { textures_.erase(id); }

TextureId UiRenderer::register_view(const gpu::TextureView& view, const std::string& label) {
  // View ids count up from 2^62 and are not handed out again after being freed.
  const TextureId id = next_view_id_++;
  auto group = device_->create_bind_group(label, texture_layout_,
                                          {{.binding = 0, .texture_view = view}, {.binding = 1, .sampler = nearest_sampler_}});
  // The texture member stays empty because the view belongs to a texture the caller made; the
  // entry holds just the bind group.
  textures_[id] = Entry{{}, std::move(group)};
  return id;
}

void UiRenderer::update_buffers(const ClippedShapes& shapes, const ScreenDescriptor& screen,
                                gpu::TextureFormat target) {
  // Zero, negative and NaN scales all fall back to 1. render repeats this rule, and the two must
  // agree or the clip rectangles would no longer line up with the geometry.
  float ppp = screen.pixels_per_point > 0.0f ? screen.pixels_per_point : 1.0f;
  struct {
    float width, height;
    uint32_t linear, unused;
  } uniform{static_cast<float>(screen.width_px) / ppp, static_cast<float>(screen.height_px) / ppp,
            gpu::is_srgb(target) ? 1u : 0u, 0};
  device_->queue().write_buffer(screen_buffer_, 0, std::as_bytes(std::span(&uniform, 1)));
  auto vertex_bytes = std::as_bytes(std::span<const ImDrawVert>(shapes.vertices));
  auto index_bytes = std::as_bytes(std::span<const ImDrawIdx>(shapes.indices));
  // Without vertices the buffers may not exist yet; render returns early on the same condition.
  if (vertex_bytes.empty()) return;
  // Buffers are replaced only when too small and never shrink. Nothing is copied across, as the
  // whole frame is written again from offset 0.
  if (!vertices_ || vertices_->size < vertex_bytes.size()) {
    vertices_ = device_->create_buffer({.label = "ui-vertices",
                                        .size = grown(vertex_bytes.size()),
                                        .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
  }
  if (!indices_ || indices_->size < index_bytes.size()) {
    indices_ = device_->create_buffer({.label = "ui-indices",
                                       .size = grown(index_bytes.size()),
                                       .usage = gpu::BufferUsage::INDEX | gpu::BufferUsage::COPY_DST});
  }
  device_->queue().write_buffer(vertices_, 0, vertex_bytes);
  device_->queue().write_buffer(indices_, 0, index_bytes);
}

void UiRenderer::render(gpu::RenderPass& pass, const ClippedShapes& shapes, const ScreenDescriptor& screen,
                        gpu::TextureFormat target) {
  if (shapes.commands.empty() || shapes.vertices.empty() || screen.width_px == 0 || screen.height_px == 0) return;
  float ppp = screen.pixels_per_point > 0.0f ? screen.pixels_per_point : 1.0f;
  pass.set_pipeline(pipeline(target));
  pass.set_viewport(0, 0, static_cast<float>(screen.width_px), static_cast<float>(screen.height_px), 0, 1);
  pass.set_bind_group(0, screen_group_);
  pass.set_vertex_buffer(0, vertices_);
  // The index width follows how ImGui was configured when built, 16 or 32 bits.
  pass.set_index_buffer(indices_, sizeof(ImDrawIdx) == 2 ? gpu::IndexFormat::Uint16 : gpu::IndexFormat::Uint32);
  // Converts a clip edge to a whole pixel within the target: 10.3 points at 1.5 become 15.45, then
  // 15. The negated comparison sends NaN to 0 along with negative values, and the 1e9 cap comes
  // before the cast because converting an out-of-range float to an integer is undefined.
  auto to_pixels = [ppp](float points, uint32_t limit) {
    float v = std::round(points * ppp);
    if (!(v > 0.0f)) return 0u;
    return std::min(static_cast<uint32_t>(std::min(v, 1e9f)), limit);
  };
  for (const DrawCommand& cmd : shapes.commands) {
    auto texture = textures_.find(cmd.texture);
    if (texture == textures_.end()) continue;  // not created: nothing to sample
    // The clip rectangle holds two corners, left and top in x and y, right and bottom in z and w,
    // not a size.
    uint32_t x0 = to_pixels(cmd.clip_rect.x, screen.width_px), y0 = to_pixels(cmd.clip_rect.y, screen.height_px);
    uint32_t x1 = to_pixels(cmd.clip_rect.z, screen.width_px), y1 = to_pixels(cmd.clip_rect.w, screen.height_px);
    // Skipping empty or inverted rectangles also keeps the unsigned subtractions below from
    // wrapping.
    if (x1 <= x0 || y1 <= y0) continue;
    pass.set_scissor_rect(x0, y0, x1 - x0, y1 - y0);
    pass.set_bind_group(1, texture->second.group);
    // The base vertex is added to each index, so 16-bit indices can still reach vertices beyond
    // 65535.
    pass.draw_indexed(cmd.index_count, 1, cmd.first_index, cmd.base_vertex);
  }
}

void draw_hud_pass(HudGraphics& graphics, ClippedShapes shapes, TexturesDelta textures,
                   const gpu::TextureView& target) {
  // Zoom and display scale multiply: 1.25 on a display at 1.5 gives 1.875 pixels per point.
  const float ppp = graphics.ui.zoom_factor * graphics.window_scale;
  // The meshes come tessellated from the UI pass (ImGui tessellates as widgets draw).
  for (const auto& [id, image] : textures.set) graphics.renderer.update_texture(id, image);
  ScreenDescriptor screen{graphics.width_px, graphics.height_px, ppp};
  // The target's own format picks both the pipeline and the linear flag, keeping the two
  // consistent.
  gpu::TextureFormat format = target->format;
  auto encoder = graphics.device.create_command_encoder("hud");
  graphics.renderer.update_buffers(shapes, screen, format);
  {
    // Load keeps the frame already drawn beneath the interface; a clear here would erase it.
    auto pass = encoder.begin_render_pass(
        {.label = "hud",
         .color_attachments = {{.view = target, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}}});
    graphics.renderer.render(pass, shapes, screen, format);
    pass.end();
  }
  graphics.device.queue().submit(encoder.finish());
  // An id listed in both set and free is therefore created, drawn and then released within this
  // one call.
  for (TextureId id : textures.free) graphics.renderer.free_texture(id);
}

}  // namespace varnok::client::ui
