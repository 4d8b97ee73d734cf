/*
 * Holds the GPU side of animated models and draws their figures by instancing. load_model builds a
 * ModelSet through create_buffers, and set_skin may come before or after it because pictures are
 * remembered by id. write_poses then samples each figure's pose, packs all joint matrices into one
 * palette and writes instance rows that say where each figure's matrices begin. draw issues one
 * indexed call over a range of those rows, so it must follow the write_poses that produced the
 * range. Both pipelines are built from a set's own layouts and module and share one vertex layout.
 */
#include "client/render/skinned.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

constexpr uint64_t kFigureBytes = sizeof(FigureInstance);
constexpr uint64_t kMatrixBytes = sizeof(model::Mat4);

// The tilt of an arm whose hand holds something: -0.35 radians about x.
constexpr model::Mat4 kHeldArm = {1, 0, 0, 0, 0, 0.93937271f, -0.34289781f, 0, 0, 0.34289781f, 0.93937271f, 0,
                                  0, 0, 0, 1};

// Growing to a power of two leaves spare room, so a slowly rising count does not replace the
// buffer each time: 5 gives 8, and 0 gives 1.
uint64_t power_of_two_at_least(uint64_t n) { return n < 2 ? 1 : std::bit_ceil(n); }

// The group refers to the palette buffer it was made with, so it has to be made again whenever
// set.palette is replaced.
gpu::BindGroup palette_group(const gpu::Device& device, const ModelSet& set) {
  return device.create_bind_group("skinned-palette", set.palette_layout, {{.binding = 0, .buffer = set.palette}});
}

gpu::Buffer storage(const gpu::Device& device, uint64_t matrices) {
  return device.create_buffer({.label = "skinned-palette",
                               .size = matrices * kMatrixBytes,
                               .usage = gpu::BufferUsage::STORAGE | gpu::BufferUsage::COPY_DST});
}

gpu::Buffer instance_buffer(const gpu::Device& device, uint64_t figures) {
  return device.create_buffer({.label = "skinned-instances",
                               .size = figures * kFigureBytes,
                               .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
}

std::vector<gpu::VertexBufferLayout> vertex_layouts() {
  // The offsets follow SkinnedVertex field by field: position at 0, normal at 12, uv at 24, four
  // 32-bit joint indices at 32 and weights at 48. Reordering the struct means changing these too.
  gpu::VertexBufferLayout vertices{.array_stride = sizeof(SkinnedVertex), .step_mode = gpu::VertexStepMode::Vertex};
  vertices.attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                         {gpu::VertexFormat::Float32x3, 12, 1},
                         {gpu::VertexFormat::Float32x2, 24, 2},
                         {gpu::VertexFormat::Uint32x4, 32, 3},
                         {gpu::VertexFormat::Float32x4, 48, 4}};
  gpu::VertexBufferLayout figures{.array_stride = kFigureBytes, .step_mode = gpu::VertexStepMode::Instance};
  // The four vec4 of a FigureInstance (offset, placement, light, tint) at bytes 0, 16, 32 and 48
  // take locations 5 to 8, straight after the vertex attributes.
  for (uint32_t k = 0; k < 4; ++k) figures.attributes.push_back({gpu::VertexFormat::Float32x4, 16 * uint64_t{k}, 5 + k});
  return {vertices, figures};
}

gpu::RenderPipeline build(const gpu::Device& device, const gpu::RenderPipelineDescriptor& desc) {
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) panic("the client's own skinned shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

// Null when the model has no clip of that name; the callers hand the null on to the pose
// functions.
const model::AnimationClip* clip_for(const model::Model& model, uint8_t motion) {
  return find_clip(model, motion_clip_name(motion));
}

std::optional<size_t> joint_named(const model::Model& model, std::string_view name) {
  for (size_t i = 0; i < model.joints.size(); ++i) {
    // Overrides carry the joint in a single byte, so an index above 255 counts as not found rather
    // than wrapping round to another joint.
    if (model.joints[i].name == name) return i <= 255 ? std::optional(i) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Any number without a case of its own falls back to "idle".
const char* motion_clip_name(uint8_t motion) {
  switch (motion) {
    case 1: return "walk";
    case 2: return "run";
    case 3: return "swing";
    case 4: return "swim";
    case 5: return "sneak";
    default: return "idle";
  }
}

// The first clip with the name wins. The pointer leads into model.clips, so it holds only while
// that list is left alone.
const model::AnimationClip* find_clip(const model::Model& model, std::string_view name) {
  for (const model::AnimationClip& clip : model.clips) {
    if (clip.name == name) return &clip;
  }
  return nullptr;
}

// Returns buffers that write_poses has grown to the starting capacities, which are read from a
// default ModelSet. Fresh buffers hold no figures, so the count and pass ranges are cleared as
// well, and write_poses must run again before anything is drawn.
void SkinnedFigures::shrink_buffers(ModelSet& set, const Gpu& gpu) {
  const ModelSet first;
  if (set.instance_capacity > first.instance_capacity) {
    set.instance_capacity = first.instance_capacity;
    set.instances = instance_buffer(gpu.device, set.instance_capacity);
  }
  if (set.palette_capacity > first.palette_capacity) {
    set.palette_capacity = first.palette_capacity;
    set.palette = storage(gpu.device, set.palette_capacity);
    set.palette_bind = palette_group(gpu.device, set);
  }
  set.instance_count = 0;
  set.passes = {};
}

// Builds everything a model needs at the starting capacities, with a white skin. The order
// matters: bind groups need their layouts and buffers first, and the model is moved into the set
// only after the last loop has read it.
ModelSet SkinnedFigures::create_buffers(const Gpu& gpu, model::Model model) {
  const gpu::Device& device = gpu.device;
  ModelSet set;
  std::vector<SkinnedVertex> vertices;
  vertices.reserve(model.vertices.size());
  float reach = 0;
  // A joint byte past the model's joints would reach into the next figure's slice.
  const uint32_t last_joint = model.joints.empty() ? 0 : static_cast<uint32_t>(model.joints.size() - 1);
  for (const model::ModelVertex& v : model.vertices) {
    SkinnedVertex out{v.position, v.normal, v.uv, {}, v.weights};
    for (int k = 0; k < 4; ++k) out.joints[k] = std::min<uint32_t>(v.joints[k], last_joint);
    vertices.push_back(out);
    const float length = std::sqrt(v.position[0] * v.position[0] + v.position[1] * v.position[1] +
                                   v.position[2] * v.position[2]);
    // Reach is the distance from the origin to the farthest vertex; a vertex with a NaN coordinate
    // does not count towards it.
    if (!std::isnan(length)) reach = std::max(reach, length);
  }
  // Comes to half the reach plus 1: a reach of 1.8 gives 1.9, and a model without vertices gives
  // 1.
  set.cull_half_size = reach / 3 * 1.5f + 1.0f;
  // Empty buffers still need a byte to exist.
  const auto bytes_or_one = [](auto span) { return std::max<uint64_t>(span.size_bytes(), 4); };
  std::vector<std::byte> vertex_bytes(bytes_or_one(std::span(vertices)));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes. The buffer then keeps its four zero bytes.
  if (!vertices.empty()) std::memcpy(vertex_bytes.data(), vertices.data(), std::span(vertices).size_bytes());
  set.vertices = device.create_buffer_init(
      {.label = "skinned-vertices", .size = vertex_bytes.size(), .usage = gpu::BufferUsage::VERTEX}, vertex_bytes);
  std::vector<std::byte> index_bytes(bytes_or_one(std::span(model.indices)));
  if (!model.indices.empty()) {
    std::memcpy(index_bytes.data(), model.indices.data(), std::span(model.indices).size_bytes());
  }
  set.indices = device.create_buffer_init(
      {.label = "skinned-indices", .size = index_bytes.size(), .usage = gpu::BufferUsage::INDEX}, index_bytes);
  set.instances = instance_buffer(device, set.instance_capacity);
  set.palette = storage(device, set.palette_capacity);
  set.palette_layout = device.create_bind_group_layout(
      {.label = "skinned-palette-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::VERTEX, .type = gpu::BindingType::StorageBuffer}}});
  set.palette_bind = palette_group(device, set);
  set.texture_layout = device.create_bind_group_layout(
      {.label = "skinned-texture-layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::FRAGMENT, .type = gpu::BindingType::Sampler}}});
  set.sampler = device.create_sampler({.label = "skinned-sampler",
                                       .mag_filter = gpu::FilterMode::Linear,
                                       .min_filter = gpu::FilterMode::Linear,
                                       .mipmap_filter = gpu::FilterMode::Nearest});
  // Needs texture_layout and sampler, set just above. The single white pixel gives draw a texture
  // to bind until a skin arrives.
  skin_bind_group(set, gpu, SkinPicture{{255, 255, 255, 255}, 1, 1});
  set.module = shader_module(device, "skinned.wgsl");
  // Index values past the vertex list would read outside the vertex buffer: such a model is not drawn.
  bool indices_fit = model.indices.size() <= std::numeric_limits<uint32_t>::max();
  for (uint32_t i : model.indices) indices_fit = indices_fit && i < model.vertices.size();
  // A count of 0 makes draw return at once, while the rest of the set stays usable. One index of 8
  // in a model of 8 vertices is enough to cause it.
  set.index_count = indices_fit ? static_cast<uint32_t>(model.indices.size()) : 0;
  set.model = std::move(model);
  return set;
}

// Works out what create_buffers will allocate without touching the GPU: the same 4-byte minimums,
// the starting capacities and, as the last 4, the white pixel. It has to change along with
// create_buffers, and it leaves out later growth by write_poses.
uint64_t SkinnedFigures::set_bytes(const model::Model& model) {
  const ModelSet defaults;
  const uint64_t vertices = std::max<uint64_t>(uint64_t{model.vertices.size()} * sizeof(SkinnedVertex), 4);
  const uint64_t indices = std::max<uint64_t>(uint64_t{model.indices.size()} * sizeof(uint32_t), 4);
  return vertices + indices + defaults.instance_capacity * kFigureBytes + defaults.palette_capacity * kMatrixBytes + 4;
}

// Uses the same test as skin_texture, so the size matches the texture that would be made. Dividing
// avoids an overflowing product, and the zero checks must come first. For 64x64, 16384 bytes give
// 16384 / 4 / 64 = 64 rows and pass; one byte less gives 63 rows, so the answer is the white
// pixel's 4 bytes.
uint64_t SkinnedFigures::skin_bytes(std::size_t pixel_bytes, uint32_t width, uint32_t height) {
  const bool whole = width != 0 && height != 0 && pixel_bytes / 4 / width >= height;
  return whole ? uint64_t{width} * height * 4 : 4;
}

void SkinnedFigures::load_model(const Gpu& gpu, const std::string& id, model::Model model, float scale) {
  // A scale this close to 1 leaves the positions bit for bit as they came. Scaling happens before
  // create_buffers, so the culling size is measured on the scaled model.
  if (std::abs(scale - 1.0f) > 1.1920929e-7f) {
    for (model::ModelVertex& v : model.vertices) {
      for (float& c : v.position) c *= scale;
    }
  }
  ModelSet set = create_buffers(gpu, std::move(model));
  // A skin set before the model was loaded, or kept from an earlier model under the same id,
  // replaces the white one here.
  if (auto skin = skins.find(id); skin != skins.end()) skin_bind_group(set, gpu, skin->second);
  models.insert_or_assign(id, std::move(set));
}

void SkinnedFigures::set_skin(const Gpu& gpu, const std::string& id, SkinPicture picture) {
  // The upload comes first because the next line moves the picture away. Without a loaded model
  // the picture is only remembered, for load_model to pick up.
  if (auto set = models.find(id); set != models.end()) skin_bind_group(set->second, gpu, picture);
  skins.insert_or_assign(id, std::move(picture));
}

std::pair<gpu::Texture, gpu::TextureView> SkinnedFigures::skin_texture(const Gpu& gpu, const SkinPicture& picture) {
  // Pixels that do not cover the stated size leave the picture white rather than read past them.
  SkinPicture white{{255, 255, 255, 255}, 1, 1};
  const bool whole = picture.width != 0 && picture.height != 0 &&
                     picture.pixels.size() / 4 / picture.width >= picture.height;
  const SkinPicture& p = whole ? picture : white;
  gpu::Texture texture =
      gpu.device.create_texture({.label = "skinned-skin",
                                 .size = {p.width, p.height, 1},
                                 .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                 .usage = gpu::TextureUsage::COPY_DST | gpu::TextureUsage::TEXTURE_BINDING});
  gpu.queue.write_texture(texture, 0, {0, 0, 0},
                          std::as_bytes(std::span(p.pixels).first(size_t{p.width} * p.height * 4)), 4 * p.width,
                          p.height, {p.width, p.height, 1});
  gpu::TextureView view = gpu.device.create_view(texture);
  return {texture, view};
}

void SkinnedFigures::skin_bind_group(ModelSet& set, const Gpu& gpu, const SkinPicture& picture) {
  auto [texture, view] = skin_texture(gpu, picture);
  set.texture_bind = gpu.device.create_bind_group(
      "skinned-texture", set.texture_layout, {{.binding = 0, .texture_view = view}, {.binding = 1, .sampler = set.sampler}});
}

gpu::RenderPipeline SkinnedFigures::pipeline(const Gpu& gpu, const ModelSet& set,
                                             const gpu::BindGroupLayout& world_layout, uint8_t render_mode,
                                             gpu::TextureFormat format) {
  const gpu::Device& device = gpu.device;
  gpu::PrimitiveState primitive{.cull_mode = gpu::CullMode::Back};
  // Mode 2 draws outlines where the GPU can, with culling off so that the far side's edges show
  // too. Elsewhere it falls back to filled triangles.
  if (render_mode == 2 && gpu.line_polygons) {
    primitive.cull_mode = gpu::CullMode::None;
    primitive.polygon_mode = gpu::PolygonMode::Line;
  }
  // Fills slot 1, which this pipeline does not use, so that the palette stays at group 2 and the
  // texture at group 3, where draw binds them.
  const gpu::BindGroupLayout empty = device.create_bind_group_layout({.label = "skinned-empty"});
  return build(device, {.label = "skinned",
                        .layout = device.create_pipeline_layout(
                            {.label = "skinned-layout",
                             .bind_group_layouts = {world_layout, empty, set.palette_layout, set.texture_layout}}),
                        .vertex_module = set.module,
                        .buffers = vertex_layouts(),
                        .fragment_module = set.module,
                        .targets = {{.format = format}},
                        .primitive = primitive,
                        .depth_stencil = gpu::DepthStencilState{}});
}

gpu::RenderPipeline SkinnedFigures::shadow_pipeline(const Gpu& gpu, const ModelSet& set,
                                                    const gpu::BindGroupLayout& cascade_layout) {
  const gpu::Device& device = gpu.device;
  // Here slot 0 is the unused one: the cascade's matrix goes to group 1 and the palette keeps
  // group 2. There is no fragment stage and no skin, as only depth is written.
  const gpu::BindGroupLayout empty = device.create_bind_group_layout({.label = "skinned-empty"});
  return build(device, {.label = "skinned-shadow",
                        .layout = device.create_pipeline_layout(
                            {.label = "skinned-shadow-layout",
                             .bind_group_layouts = {empty, cascade_layout, set.palette_layout}}),
                        .vertex_module = set.module,
                        .vertex_entry = "vertex_shadow",
                        .buffers = vertex_layouts(),
                        .primitive = {.cull_mode = gpu::CullMode::None},
                        .depth_stencil = gpu::DepthStencilState{}});
}

std::vector<model::animate::PoseOverride> SkinnedFigures::arm_overrides(const model::Model& model, bool right,
                                                                        bool left) {
  std::vector<model::animate::PoseOverride> out;
  auto add = [&](std::string_view name) {
    // A model without the named arm joint simply gets no override, so its arm follows the clip
    // even when the hand is full.
    if (auto joint = joint_named(model, name)) out.push_back({static_cast<uint8_t>(*joint), kHeldArm});
  };
  if (right) add("arm.r");
  if (left) add("arm.l");
  return out;
}

// Samples with the same clip, time and arm overrides as write_poses, so that something placed by
// the result moves with the drawn figure. Gives nothing when the bone is unknown or the pose has
// no matrix for it.
std::optional<model::Mat4> SkinnedFigures::bone_pose(const model::Model& model, const Figure& figure,
                                                     std::string_view bone) {
  const std::optional<size_t> joint = joint_named(model, bone);
  if (!joint) return std::nullopt;
  const auto overrides = arm_overrides(model, figure.right_hand != 0, figure.left_hand != 0);
  const std::vector<model::Mat4> pose =
      model::animate::sample_pose(model, clip_for(model, figure.motion), figure.time, overrides);
  if (*joint >= pose.size()) return std::nullopt;
  return pose[*joint];
}

// Replaces all that was posed before. An empty `passes` puts each figure in every pass; otherwise
// it must hold one mask per figure, with bit p standing for pass p.
void SkinnedFigures::write_poses(ModelSet& set, const Gpu& gpu, std::span<const Figure> figures,
                                 std::span<const uint8_t> passes) {
  const bool every = passes.empty();
  set.passes = {};
  set.instance_count = 0;
  std::vector<model::Mat4> palette;
  std::vector<FigureInstance> posed;
  std::vector<uint8_t> posed_passes;
  posed.reserve(figures.size());
  for (size_t k = 0; k < figures.size(); ++k) {
    const uint8_t where = every ? kEveryPass : static_cast<uint8_t>(passes[k] & kEveryPass);
    // A figure that no pass shows is dropped before its pose is sampled, so it takes neither
    // palette nor instance space.
    if (where == 0) continue;
    const Figure& f = figures[k];
    // Index of the figure's first matrix in the shared palette. With 20 joints per figure, the
    // first three start at 0, 20 and 40.
    const uint32_t base =
        palette.size() > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(palette.size());
    if (!set.model.joints.empty()) {
      const auto overrides = arm_overrides(set.model, f.right_hand != 0, f.left_hand != 0);
      const std::vector<model::Mat4> pose =
          model::animate::pose_matrices(set.model, clip_for(set.model, f.motion), f.time, overrides);
      palette.insert(palette.end(), pose.begin(), pose.end());
    } else {
      // Vertex joint indices of a jointless model are clamped to 0, so a matrix must still be
      // there for them to find; the identity leaves the vertices in place.
      palette.push_back(model::kIdentity4);
    }
    FigureInstance i;
    i.offset = {f.offset[0], f.offset[1], f.offset[2], 0};
    // The index travels as raw bits inside a float vec4, and the shader has to read it back as
    // bits. Converting it to a float value instead would lose exactness above 2^24.
    i.placement = {f.yaw, std::bit_cast<float>(base), f.pitch, f.pivot};
    i.light = f.light;
    i.tint = {f.tint[0], f.tint[1], f.tint[2], 1.0f};
    posed.push_back(i);
    posed_passes.push_back(where);
  }
  const uint64_t n = posed.size();
  // Counts figures, not rows: one drawn in two passes has two rows but counts once.
  set.instance_count = n;
  if (n == 0) return;
  std::vector<FigureInstance> instances;
  if (every) {
    instances = std::move(posed);
    // With every figure in every pass, all passes can share a single run of rows.
    set.passes.fill({0, static_cast<uint32_t>(n)});
  } else {
    // One run per pass, in pass order; a figure seen everywhere is written once per pass.
    for (size_t p = 0; p < kFigurePasses; ++p) {
      // With masks 1 and 3, pass 0 gets both figures (first 0, count 2) and pass 1 only the second
      // (first 2, count 1). The repeated rows point at the same palette slice, so no pose is
      // stored twice.
      set.passes[p].first = static_cast<uint32_t>(instances.size());
      for (size_t k = 0; k < n; ++k) {
        if (posed_passes[k] >> p & 1u) instances.push_back(posed[k]);
      }
      set.passes[p].count = static_cast<uint32_t>(instances.size()) - set.passes[p].first;
    }
  }
  const uint64_t written = instances.size();
  // Measured in rows, after the copies per pass. The old contents need no copying because the
  // whole list is written below.
  if (written > set.instance_capacity) {
    set.instance_capacity = power_of_two_at_least(written);
    set.instances = instance_buffer(gpu.device, set.instance_capacity);
  }
  const uint64_t m = palette.size();
  if (m > set.palette_capacity) {
    set.palette_capacity = power_of_two_at_least(m);
    set.palette = storage(gpu.device, set.palette_capacity);
    // Unlike the instance buffer, which draw sets directly, the palette is reached through a bind
    // group, and the old group would still point at the smaller buffer.
    set.palette_bind = palette_group(gpu.device, set);
  }
  gpu.queue.write_buffer(set.instances, 0, std::span<const FigureInstance>(instances));
  gpu.queue.write_buffer(set.palette, 0, std::span<const model::Mat4>(palette));
}

// Expects the caller to have set the pipeline and the groups below 2. The range is normally one of
// set.passes, and its first row goes in as the first instance, so one buffer serves all passes. An
// empty range or a model with unusable indices draws nothing.
void SkinnedFigures::draw(const ModelSet& set, gpu::RenderPass& pass, InstanceRange range) {
  if (range.count == 0 || set.index_count == 0) return;
  pass.set_bind_group(2, set.palette_bind);
  pass.set_bind_group(3, set.texture_bind);
  pass.set_vertex_buffer(0, set.vertices);
  pass.set_vertex_buffer(1, set.instances);
  pass.set_index_buffer(set.indices, gpu::IndexFormat::Uint32);
  pass.draw_indexed(set.index_count, range.count, 0, 0, range.first);
}

}  // namespace varnok::client::render
