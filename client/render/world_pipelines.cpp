// The world shader's pipelines: terrain (opaque, glass, cutout), fluid surfaces and sprites.
#include "client/render/renderer.h"
#include "core/log.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

constexpr const char* kTarget = "client::render";

// Callers get a pipeline and no error to handle, because a failed build panics with the backend's
// message.
gpu::RenderPipeline build(const gpu::Device& device, const gpu::RenderPipelineDescriptor& desc) {
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) panic("the client's own world shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

// The chunk instance at vertex slot 1 as the chunk vertex stage reads it.
gpu::VertexBufferLayout instance_layout(bool fluid) {
  // Both layouts keep the full instance stride, so fluids step through the same records as terrain
  // even though they read just the first 16 bytes. Location 3 is not used here because the fluid
  // vertex takes it in slot 0.
  gpu::VertexBufferLayout layout{.array_stride = kInstanceBytes, .step_mode = gpu::VertexStepMode::Instance};
  layout.attributes.push_back({.format = gpu::VertexFormat::Float32x4, .offset = 0, .shader_location = 2});
  if (!fluid) {
    layout.attributes.push_back({.format = gpu::VertexFormat::Float32x4, .offset = 16, .shader_location = 4});
    // Four vectors follow at bytes 32, 48, 64 and 80, in locations 5 to 8. An instance therefore
    // needs at least 96 bytes.
    for (uint32_t k = 0; k < 4; ++k) {
      layout.attributes.push_back(
          {.format = gpu::VertexFormat::Float32x4, .offset = 32 + 16 * uint64_t{k}, .shader_location = 5 + k});
    }
  }
  return layout;
}

// The source colour is weighted by its alpha, but the alpha itself is added with factor One so
// that coverage builds up. Half over half gives 0.5 + 0.5 * 0.5 = 0.75; weighting it by SrcAlpha
// as well would leave it at 0.5.
gpu::BlendState blending() {
  return {.color = {gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
          .alpha = {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add}};
}

}  // namespace

// Builds the terrain, cutout and glass pipelines. The blend flag turns three things together:
// colour blending on, alpha writes on and depth writes off. Blended panes still test depth, so
// solid ground hides them, but they do not hide what is drawn behind them later.
gpu::RenderPipeline Renderer::world_pipeline(const Gpu& gpu, const gpu::ShaderModule& module,
                                             const std::vector<gpu::BindGroupLayout>& layouts,
                                             const std::string& fragment_entry, uint8_t render_mode,
                                             gpu::TextureFormat format, bool blend, const std::string& label,
                                             const std::string& vertex_entry) {
  gpu::PrimitiveState primitive{.topology = gpu::PrimitiveTopology::TriangleList,
                                .front_face = gpu::FrontFace::Ccw,
                                .cull_mode = gpu::CullMode::Back,
                                .polygon_mode = gpu::PolygonMode::Fill};
  // Render mode 2 is wireframe. It needs line polygons from the device; without them the warning
  // is logged and the filled, culled state above stays as it is.
  if (render_mode == 2) {
    if (gpu.line_polygons) {
      primitive.polygon_mode = gpu::PolygonMode::Line;
      // Without culling, the edges of faces turned away from the camera show as well.
      primitive.cull_mode = gpu::CullMode::None;
    } else {
      log::warn(kTarget, "this adapter cannot draw in wireframe (no POLYGON_MODE_LINE); falling back to textured",
                {{"adapter", gpu.adapter_name}});
    }
  }
  // An unblended surface leaves the target's alpha alone unless the format is Rgba16Float. Opaque
  // terrain on Rgba8UnormSrgb writes red, green and blue, while glass on the same target writes
  // all four.
  bool all_channels = blend || format == gpu::TextureFormat::Rgba16Float;
  gpu::ColorTargetState target{.format = format,
                               .write_mask = all_channels ? gpu::ColorWrite::ALL
                                                          : static_cast<uint8_t>(gpu::ColorWrite::RED |
                                                                                 gpu::ColorWrite::GREEN |
                                                                                 gpu::ColorWrite::BLUE)};
  if (blend) target.blend = blending();
  // A terrain vertex is two packed 32-bit words, 8 bytes, in slot 0. The chunk instance is in slot
  // 1, so its locations must not meet 0 and 1.
  return build(gpu.device,
               {.label = label,
                .layout = gpu.device.create_pipeline_layout(
                    {.label = "world-pipeline-layout", .bind_group_layouts = layouts}),
                .vertex_module = module,
                .vertex_entry = vertex_entry,
                .buffers = {{.array_stride = 8,
                             .step_mode = gpu::VertexStepMode::Vertex,
                             .attributes = {{.format = gpu::VertexFormat::Uint32, .offset = 0, .shader_location = 0},
                                            {.format = gpu::VertexFormat::Uint32, .offset = 4, .shader_location = 1}}},
                            instance_layout(false)},
                .fragment_module = module,
                .fragment_entry = fragment_entry,
                .targets = {target},
                .primitive = primitive,
                .depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                        .depth_write_enabled = !blend,
                                                        .depth_compare = gpu::CompareFunction::Less}});
}

// Takes no render mode, so fluids stay filled when the terrain is drawn as lines. Whether they
// write depth is left to the caller, unlike glass, where blending settles it.
gpu::RenderPipeline Renderer::fluid_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                             const gpu::BindGroupLayout& layout, gpu::TextureFormat format,
                                             bool depth_write, const std::string& fragment_entry,
                                             const std::string& vertex_entry, const std::string& label) {
  gpu::ColorTargetState target{.format = format, .blend = blending(), .write_mask = gpu::ColorWrite::ALL};
  // A fluid vertex has a third word at byte 8, read at location 3, which makes the stride 12.
  // Feeding it terrain vertices of 8 bytes would misread every vertex after the first.
  return build(device,
               {.label = label,
                .layout = device.create_pipeline_layout({.label = "fluid-pipeline-layout", .bind_group_layouts = {layout}}),
                .vertex_module = module,
                .vertex_entry = vertex_entry,
                .buffers = {{.array_stride = 12,
                             .step_mode = gpu::VertexStepMode::Vertex,
                             .attributes = {{.format = gpu::VertexFormat::Uint32, .offset = 0, .shader_location = 0},
                                            {.format = gpu::VertexFormat::Uint32, .offset = 4, .shader_location = 1},
                                            {.format = gpu::VertexFormat::Uint32, .offset = 8, .shader_location = 3}}},
                            instance_layout(true)},
                .fragment_module = module,
                .fragment_entry = fragment_entry,
                .targets = {target},
                // A pool is seen from inside as well.
                .primitive = {.topology = gpu::PrimitiveTopology::TriangleList,
                              .front_face = gpu::FrontFace::Ccw,
                              .cull_mode = gpu::CullMode::None},
                .depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                        .depth_write_enabled = depth_write,
                                                        .depth_compare = gpu::CompareFunction::Less}});
}

// Everything a sprite needs is stepped per instance, and the strip's corners have no vertex data
// of their own. The attributes in slot 0 end at byte 40, so kSpriteBytes may not be smaller. Slot
// 1 has a stride of 0, so it does not advance from one sprite to the next. Sprites are not blended
// and write depth, so their draw order does not matter to each other.
gpu::RenderPipeline Renderer::sprite_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                              const std::vector<gpu::BindGroupLayout>& layouts,
                                              const std::string& fragment_entry, gpu::TextureFormat format,
                                              const std::string& vertex_entry, const std::string& label) {
  return build(device,
               {.label = label,
                .layout = device.create_pipeline_layout({.label = "sprite-pipeline-layout", .bind_group_layouts = layouts}),
                .vertex_module = module,
                .vertex_entry = vertex_entry,
                .buffers = {{.array_stride = kSpriteBytes,
                             .step_mode = gpu::VertexStepMode::Instance,
                             .attributes = {{.format = gpu::VertexFormat::Float32x4, .offset = 0, .shader_location = 0},
                                            {.format = gpu::VertexFormat::Float32x4, .offset = 16, .shader_location = 1},
                                            {.format = gpu::VertexFormat::Uint32, .offset = 32, .shader_location = 2},
                                            {.format = gpu::VertexFormat::Uint32, .offset = 36, .shader_location = 4}}},
                            {.array_stride = 0,
                             .step_mode = gpu::VertexStepMode::Instance,
                             .attributes = {{.format = gpu::VertexFormat::Float32x4, .offset = 0, .shader_location = 3}}}},
                .fragment_module = module,
                .fragment_entry = fragment_entry,
                .targets = {{.format = format, .write_mask = gpu::ColorWrite::ALL}},
                .primitive = {.topology = gpu::PrimitiveTopology::TriangleStrip,
                              .front_face = gpu::FrontFace::Ccw,
                              .cull_mode = gpu::CullMode::None},
                .depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                        .depth_write_enabled = true,
                                                        .depth_compare = gpu::CompareFunction::Less}});
}

namespace {

// Per kind: its fragment family in Classic and with shadows, its vertex entry and the label of its
// short forms. Foliage and plant cards share the cutout surface.
struct KindEntries {
  // These are entry point names in world.wgsl. frame_pipeline appends suffixes to them, so
  // renaming one in the shader means renaming its short forms too.
  const char* fragment;
  const char* shadowed;
  const char* vertex;
  const char* label;
};
// Rows are looked up by the value of WorldPipelines::Kind and must stay in that order. A new kind
// without a row would have null names, which cannot be turned into strings.
constexpr std::array<KindEntries, WorldPipelines::kKinds> kEntries{{
    {"fragment_main", "fragment_shadowed", "vertex_main", "world"},
    {"fragment_glass", "fragment_glass_shadowed", "vertex_main", "glass"},
    {"fragment_cutout", "fragment_cutout_shadowed", "vertex_main", "cutout"},
    {"fluid_fragment", "fluid_fragment_shadowed", "fluid_vertex", "fluid"},
    {"fragment_cutout", "fragment_cutout_shadowed", "sprite_vertex", "sprites"},
}};

}  // namespace

// Chooses the builder for a kind and passes on the family's format and layouts. The full and the
// short forms both come through here, so they differ in entry points and label but share blending,
// depth and vertex layout.
gpu::RenderPipeline Renderer::kind_pipeline(const WorldPipelines& family, WorldPipelines::Kind kind,
                                            const std::string& fragment, const std::string& vertex,
                                            const std::string& label) const {
  switch (kind) {
    case WorldPipelines::kOpaque:
    case WorldPipelines::kCutout:
    case WorldPipelines::kGlass:
      // Glass is the one kind of the three that blends.
      return world_pipeline(gpu, world_module, family.layouts, fragment, render_mode, family.format,
                            kind == WorldPipelines::kGlass, label, vertex);
    case WorldPipelines::kFluid:
      // The fluid pipeline has a single bind group layout, the family's first, so a family must
      // have its layouts filled in before this is called.
      return fluid_pipeline(gpu.device, world_module, family.layouts.front(), family.format, family.fluid_depth_write,
                            fragment, vertex, label);
    case WorldPipelines::kSprites:
    case WorldPipelines::kKinds:
      break;
  }
  return sprite_pipeline(gpu.device, world_module, family.layouts, fragment, family.format, vertex, label);
}

// Fills in the full pipeline of every kind at once, unlike the short forms, which wait until a
// frame asks for them. In a shadowed family the cutout kind gets fragment_cutout_shadowed with
// vertex_main, and its label is "world". The family's layouts, format and shadowed flag must be
// set beforehand.
void Renderer::build_full_pipelines(WorldPipelines& family) const {
  for (size_t k = 0; k < WorldPipelines::kKinds; ++k) {
    const auto kind = static_cast<WorldPipelines::Kind>(k);
    // A fluid takes no cascade, so every mode draws it with its general surface.
    const bool shadowed = family.shadowed && kind != WorldPipelines::kFluid;
    // The full terrain, glass and leaves keep the one name they always had.
    const bool named = kind == WorldPipelines::kFluid || kind == WorldPipelines::kSprites;
    const std::string label = named ? kEntries[k].label : "world";
    family.full(kind) =
        kind_pipeline(family, kind, shadowed ? kEntries[k].shadowed : kEntries[k].fragment, kEntries[k].vertex, label);
  }
}

// Finds the pipeline for a kind in this frame, building a short form the first time it is wanted.
// The result refers to a slot inside the family, so it must not outlive the family, and replacing
// the family changes what it refers to.
const gpu::RenderPipeline& Renderer::frame_pipeline(WorldPipelines& family, WorldPipelines::Kind kind,
                                                    std::optional<size_t> form) const {
  // Without a form, or in a family that has no short forms, the full pipeline stands in for it.
  if (!form || !family.short_forms) return family.full(kind);
  // The remainder keeps any form number inside the family's table.
  const size_t k = *form % WorldPipelines::kForms;
  gpu::RenderPipeline& slot = family.plain[kind][k];
  if (slot) return slot;
  // The form is a set of three independent flags. The slot index holds the same bits as the names
  // built below, so each combination has its own slot.
  const bool untinted = (k & WorldPipelines::kPlainUntinted) != 0;
  const bool unshaded = (k & WorldPipelines::kPlainUnshaded) != 0;
  const bool still = (k & WorldPipelines::kPlainStill) != 0;
  const KindEntries& e = kEntries[kind];
  // A shadowed cutout with all three flags becomes fragment_cutout_shadowed_untinted_unshaded and
  // vertex_main_still, labelled cutout-untinted-unshaded-still. With no flag set, the unshadowed
  // one is fragment_cutout_plain with vertex_main. A combination that the shader does not define
  // ends in the panic in build.
  const std::string fragment = std::string(family.shadowed ? e.shadowed : e.fragment) +
                               (untinted ? "_untinted" : "_plain") + (unshaded ? "_unshaded" : "");
  const std::string vertex = std::string(e.vertex) + (still ? "_still" : "");
  const std::string label = std::string(e.label) + (untinted ? "-untinted" : "-plain") +
                            (unshaded ? "-unshaded" : "") + (still ? "-still" : "");
  // Keeping the pipeline in its slot means later frames return at the check above instead of
  // building again.
  slot = kind_pipeline(family, kind, fragment, vertex, label);
  return slot;
}

// The module has to be loaded first, because kind_pipeline reads it from the renderer. Assigning a
// new WorldPipelines also drops the short forms built so far, so later ones are made from the new
// module and target format. world_bind_layout, target_format and render_mode must already have
// their values.
void Renderer::build_world_pipelines() {
  world_module = shader_module(gpu.device, "world.wgsl");
  pipelines = WorldPipelines{.plain_mode = 1, .layouts = {world_bind_layout}, .format = target_format};
  build_full_pipelines(pipelines);
}

}  // namespace varnok::client::render
