/*
 * Runs the full-screen passes that turn a rendered scene into the final surface image.
 * PostChain::create builds the targets, one bind layout shared by the pipelines, and a uniform
 * buffer per pass. Each frame write_uniforms must come first, because it fills those buffers and
 * picks the plain or full shader variants; encode_fog then reads scene and depth into fogged, and
 * encode_bloom_and_composite reads fogged, blurs its bright parts at half size and writes the
 * surface. The passes go through draw_pass, and their uniform contents come from post::record.
 */
#include "client/render/post_chain.h"

#include <algorithm>
#include <cmath>

#include "client/render/post_math.h"
#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

// Raises a zero side to 1, as for a minimised window, and stores the raised size, so callers can
// divide by width and height.
PostTarget PostTarget::create(const gpu::Device& device, const std::string& label, uint32_t width, uint32_t height) {
  PostTarget t{.width = std::max<uint32_t>(width, 1), .height = std::max<uint32_t>(height, 1)};
  t.texture = device.create_texture({.label = label,
                                     .size = {t.width, t.height, 1},
                                     .format = gpu::TextureFormat::Rgba16Float,
                                     .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::TEXTURE_BINDING});
  t.view = device.create_view(t.texture);
  return t;
}

namespace post {

// Builds the adjugate from the sixteen signed cofactors and divides by the determinant. It works
// for row-major and column-major input alike, since the inverse of a transpose is the transpose of
// the inverse. A matrix with 2 along the diagonal has cofactors of 8 and a determinant of 16,
// giving 0.5 along the diagonal.
Mat4 inverse(const Mat4& m) {
  // Cofactor expansion in double precision: the frame's projection spans far larger depths
  // than single precision inverts cleanly.
  std::array<double, 16> a{}, inv{};
  for (int i = 0; i < 16; ++i) a[i] = m[i];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Reuses four cofactors already computed, so it must follow them: the first four elements of m
  // against the matching entries of the adjugate.
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // A singular matrix, or one holding values that overflow or are NaN in the determinant, yields
  // the identity, so no infinities from this division reach the shaders.
  if (det == 0 || !std::isfinite(det)) return identity_matrix();
  Mat4 out{};
  // The division is still done in double; narrowing to float is the last step.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(inv[i] / det);
  return out;
}

// Packs one frame's values into the layout the shaders read, using the fourth element of several
// vectors for an unrelated scalar, such as fog_far beside the sky colour. Values that are the same
// for every pixel are worked out here once. Between the passes of a frame only texel and params
// differ.
PostRecord record(const PostFrame& f, std::array<float, 2> texel, std::array<float, 2> params) {
  PostRecord r;
  r.inverse_view_projection = inverse(f.view_projection);
  r.sky = {f.sky[0], f.sky[1], f.sky[2], f.fog_far};
  r.sun = {f.sun[0], f.sun[1], f.sun[2], kScatter};
  r.sun_direction = {f.light_direction[0], f.light_direction[1], f.light_direction[2], f.fog_curve};
  r.texel = texel;
  r.params = params;
  r.intensity = kBloomIntensity;
  r.exposure = f.grade[0];
  r.graded = grade::graded(f.grade) ? 1.0f : 0.0f;
  r.fog_up = f.fog_vertical;
  r.fog_here = f.fog_here;
  r.fog_frame = f.fog_frame;
  r.fog_grid = f.fog_grid;
  r.cave_fog = {f.cave_fog[0], f.cave_fog[1], f.cave_fog[2], 0};
  r.rainbow = f.rainbow;
  // Height 0 counts as 1 to keep the division below defined, and heights from 65536 up are treated
  // as 1080.
  const float height = f.surface_height >= 65536 ? 1080.0f : static_cast<float>(std::max<uint32_t>(f.surface_height, 1));
  // The last element is fov per pixel row: 1.2 over 1080 rows is about 0.0011. The floor keeps it
  // above zero for a tiny or zero fov.
  r.stars = {f.stars, f.turn[0], f.turn[1], std::max(f.fov / height, 1e-6f)};
  const float disc = 1.6f * f.sun_disc;
  r.disc = {f.sun[0] * disc, f.sun[1] * disc, f.sun[2] * disc, 0};
  // The squares of these reciprocals go into fog_scale, so the dot product of fog_scale with a
  // squared offset is the squared distance in units of the fog's reach. With fog_far 40 the
  // sideways factor is 1/1600, and an offset of 40 blocks gives 1. A reach of 0 counts as 0.001.
  const float sideways = 1.0f / std::max(f.fog_far, 0.001f), upward = 1.0f / std::max(f.fog_vertical, 0.001f);
  r.fog_scale = {sideways * sideways, upward * upward, sideways * sideways, 0};
  const std::array<float, 3>& l = f.light_direction;
  const float length = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  // A zero light direction gives a zero vector here, where a plain normalise would give NaN.
  const float unit = length > 0 ? 1.0f / length : 0.0f;
  // Negated, because light_direction points the way the light travels: (0, -2, 0) becomes (0, 1,
  // 0).
  r.toward_sun = {-l[0] * unit, -l[1] * unit, -l[2] * unit, 0};
  for (size_t i = 0; i < 3; ++i) {
    r.scattered[i] = (f.sun[i] - f.sky[i]) * kScatter;
    // Stored as a difference, so that adding a share t of it to cave_fog moves from the cave
    // colour at 0 to the sky colour at 1.
    r.sky_from_cave[i] = f.sky[i] - f.cave_fog[i];
  }
  // Reads r.exposure, so it has to stay after the assignment from the grade above.
  r.bloom_gain = {kBloomIntensity * r.exposure, r.exposure, 0, 0};
  return r;
}

}  // namespace post

namespace {

// Builds a full-screen pipeline with the shared vertex entry and a fragment entry of its own. The
// format must equal that of the target the pass draws into. Culling is off, so the winding of the
// triangle does not matter.
gpu::RenderPipeline post_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                  const gpu::PipelineLayout& layout, const std::string& label, const std::string& entry,
                                  gpu::TextureFormat format) {
  auto pipeline = device.create_render_pipeline({.label = label,
                                                 .layout = layout,
                                                 .vertex_module = module,
                                                 .vertex_entry = "vertex_main",
                                                 .fragment_module = module,
                                                 .fragment_entry = entry,
                                                 .targets = {{.format = format}},
                                                 .primitive = {.cull_mode = gpu::CullMode::None}});
  // The shader ships with the client, so a failure here is a programming error and not something a
  // caller could handle. The dereference below relies on panic not returning.
  if (!pipeline) panic("the client's own post shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

}  // namespace

// Sizes are fixed at creation: the targets, the depth texture and the texel sizes all follow width
// and height, so a new surface size needs a new chain. The surface format is baked into the two
// composite pipelines.
PostChain PostChain::create(const gpu::Device& device, gpu::TextureFormat surface_format, uint32_t shadow_resolution,
                            uint32_t width, uint32_t height) {
  PostChain c{.grade = GradeLut::create(device)};
  // The raised sizes are kept in the chain because write_uniforms divides by them.
  c.width = std::max<uint32_t>(width, 1);
  c.height = std::max<uint32_t>(height, 1);
  auto module = shader_module(device, "post.wgsl");
  const uint32_t frag = gpu::ShaderStage::FRAGMENT;
  // One layout serves every pass, so draw_pass has to supply all nine bindings even where a shader
  // reads just a few. A binding added here needs an entry there too.
  c.bind_layout = device.create_bind_group_layout(
      {.label = "post-bind-layout",
       // The vertex stage reads the record too: the fog pass's unprojection is interpolated.
       .entries = {{.binding = 0, .visibility = frag | gpu::ShaderStage::VERTEX, .type = gpu::BindingType::UniformBuffer},
                   {.binding = 1, .visibility = frag, .type = gpu::BindingType::Texture, .sampler_binding = 2},
                   {.binding = 2, .visibility = frag, .type = gpu::BindingType::Sampler},
                   {.binding = 3, .visibility = frag, .type = gpu::BindingType::Texture, .sampler_binding = 2},
                   {.binding = 4, .visibility = frag, .type = gpu::BindingType::Texture},
                   {.binding = 5, .visibility = frag, .type = gpu::BindingType::Texture,
                    .view_dimension = gpu::ViewDimension::D3, .sampler_binding = 2},
                   {.binding = 6, .visibility = frag, .type = gpu::BindingType::StorageBuffer},
                   {.binding = 7, .visibility = frag, .type = gpu::BindingType::StorageBuffer},
                   {.binding = 8, .visibility = frag, .type = gpu::BindingType::StorageBuffer}}});
  auto layout = device.create_pipeline_layout({.label = "post-pipeline-layout", .bind_group_layouts = {c.bind_layout}});
  // Fills the bloom slot for passes that have no bloom to read. Binding bloom_a there instead
  // would clash with the passes that draw into it.
  c.black = PostTarget::create(device, "post-black", 1, 1);
  // A resolution of 0 leaves shadows in its default state, with no cascades created.
  if (shadow_resolution != 0) c.shadows = ShadowCascades::create(device, shadow_resolution);
  c.scene = PostTarget::create(device, "post-scene", c.width, c.height);
  c.fogged = PostTarget::create(device, "post-fogged", c.width, c.height);
  // Needs both usages: the scene is drawn against it, and the post passes bind its view as a
  // texture.
  c.depth = device.create_texture({.label = "depth",
                                   .size = {c.width, c.height, 1},
                                   .format = gpu::TextureFormat::Depth32Float,
                                   .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::TEXTURE_BINDING});
  c.depth_view = device.create_view(c.depth);
  const auto half = post::half_size(c.width, c.height);
  c.bloom_a = PostTarget::create(device, "post-bloom-a", half[0], half[1]);
  c.bloom_b = PostTarget::create(device, "post-bloom-b", half[0], half[1]);
  // The passes between scene and surface keep 16-bit floats, so values above 1 survive until the
  // composite. This must match the format PostTarget::create uses.
  const auto hdr = gpu::TextureFormat::Rgba16Float;
  c.threshold = post_pipeline(device, module, layout, "post-threshold", "threshold_main", hdr);
  c.blur_across = post_pipeline(device, module, layout, "post-blur-across", "blur_across_main", hdr);
  c.blur_down = post_pipeline(device, module, layout, "post-blur-down", "blur_down_main", hdr);
  c.fog = post_pipeline(device, module, layout, "post-fog", "fog_main", hdr);
  c.composite = post_pipeline(device, module, layout, "post-composite", "finish_main", surface_format);
  // The plain variants share layout and bindings with the full ones, so encoding can swap one for
  // the other by pointer alone.
  c.fog_plain = post_pipeline(device, module, layout, "post-fog-plain", "fog_plain_main", hdr);
  c.composite_plain = post_pipeline(device, module, layout, "post-composite-plain", "finish_plain_main",
                                    surface_format);
  // Indexed by uniform slot. If kUniforms grows, a label must be added as well, since a missing
  // one would be a null pointer.
  const char* labels[post::kUniforms] = {"post-threshold-uniforms", "post-blur-h-uniforms", "post-blur-v-uniforms",
                                         "post-composite-uniforms", "post-fog-uniforms"};
  for (uint32_t i = 0; i < post::kUniforms; ++i) {
    c.uniforms[i] = device.create_buffer(
        {.label = labels[i], .size = sizeof(PostRecord), .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  }
  // Linear filtering lets the half-size bloom be stretched smoothly over the full-size image.
  c.sampler = device.create_sampler({.label = "post-sampler",
                                     .mag_filter = gpu::FilterMode::Linear,
                                     .min_filter = gpu::FilterMode::Linear});
  return c;
}

void PostChain::write_uniform(const gpu::Queue& queue, uint32_t index, const PostFrame& frame,
                              std::array<float, 2> texel, std::array<float, 2> params) const {
  // Checked before the index reaches the uniforms array.
  if (index >= post::kUniforms) panic("post uniform index out of range");
  const PostRecord r = post::record(frame, texel, params);
  // The record is copied byte for byte, so the field order and padding of PostRecord have to agree
  // with the struct in the shader.
  queue.write_buffer(uniforms[index], 0, std::as_bytes(std::span(&r, 1)));
}

// Writes a record for each of the five passes and sets the two flags that the encode methods read.
// Each pass has its own buffer, so one record does not overwrite another. If this is skipped for a
// frame, the passes run with the previous frame's values and variants.
void PostChain::write_uniforms(const gpu::Queue& queue, const PostFrame& frame) {
  // The plain fog shader is chosen when the frame has no place fog, no rainbow and no stars, and
  // the curve is exactly 2. Any one of these brings in the full shader; a curve of 2.1 is enough.
  // The negated comparisons make a NaN count as absent.
  plain_fog = !(frame.fog_grid[1] >= 0.5f) && !(frame.rainbow.rainbow[3] > 0) && !(frame.stars > 0) &&
              frame.fog_curve == 2.0f;
  plain_composite = !grade::graded(frame.grade);
  const std::array<float, 2> full{1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)};
  // Taken from the real target, so it stays right however half_size rounds odd sizes.
  const std::array<float, 2> half{1.0f / static_cast<float>(bloom_a.width), 1.0f / static_cast<float>(bloom_a.height)};
  // The threshold pass multiplies by one over the knee's width.
  write_uniform(queue, post::Threshold, frame, full, {post::kBloomCutoff, 1.0f / std::max(post::kBloomKnee, 0.0001f)});
  // The texel size belongs to the texture a pass reads, not the one it writes. Both blurs read
  // half-size targets, while threshold, composite and fog read full-size ones.
  write_uniform(queue, post::BlurH, frame, half, {0, 0});
  write_uniform(queue, post::BlurV, frame, half, {0, 0});
  write_uniform(queue, post::Composite, frame, full, {0, 0});
  write_uniform(queue, post::Fog, frame, full, {0, 0});
}

// Encodes one pass from p.source to p.target. The target must not be among the textures bound, as
// a texture cannot be sampled while it is being drawn into. The bind group is made anew on each
// call because its views differ from pass to pass.
void PostChain::draw_pass(const gpu::Device& device, gpu::CommandEncoder& encoder, const Pass& p) const {
  auto group = device.create_bind_group(p.label, bind_layout,
                                        {{.binding = 0, .buffer = uniforms[p.uniform]},
                                         {.binding = 1, .texture_view = p.source},
                                         {.binding = 2, .sampler = sampler},
                                         {.binding = 3, .texture_view = p.bloom ? *p.bloom : black.view},
                                         {.binding = 4, .texture_view = depth_view},
                                         {.binding = 5, .texture_view = grade.view},
                                         {.binding = 6, .buffer = p.fog_cells},
                                         {.binding = 7, .buffer = p.star_bins},
                                         {.binding = 8, .buffer = p.star_list}});
  // The triangle covers the whole target and writes every pixel: nothing to clear first.
  gpu::RenderPass pass = encoder.begin_render_pass(
      {.label = p.label,
       .color_attachments = {{.view = p.target, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}}});
  pass.set_pipeline(*p.pipeline);
  pass.set_bind_group(0, group);
  // Three vertices with no vertex buffer bound, so the vertex stage has to derive the corners from
  // the vertex index.
  pass.draw(3, 1);
}

// Expects the scene and its depth to be drawn already and leaves the result in fogged, which the
// bloom and composite passes read. It must therefore be encoded before them.
void PostChain::encode_fog(const gpu::Device& device, gpu::CommandEncoder& encoder, const gpu::Buffer& fog_cells,
                           const gpu::Buffer& star_bins, const gpu::Buffer& star_list) const {
  draw_pass(device, encoder,
            {.label = "post-fog", .pipeline = plain_fog ? &fog_plain : &fog, .source = scene.view, .target = fogged.view,
             .fog_cells = fog_cells, .star_bins = star_bins, .star_list = star_list, .uniform = post::Fog});
}

// Encodes four passes whose order is fixed, each reading what an earlier one wrote. The surface
// view must have the format given to create.
void PostChain::encode_bloom_and_composite(const gpu::Device& device, gpu::CommandEncoder& encoder,
                                           const gpu::TextureView& surface, const gpu::Buffer& fog_cells,
                                           const gpu::Buffer& star_bins, const gpu::Buffer& star_list) const {
  draw_pass(device, encoder,
            {.label = "post-threshold", .pipeline = &threshold, .source = fogged.view, .target = bloom_a.view,
             .fog_cells = fog_cells, .star_bins = star_bins, .star_list = star_list, .uniform = post::Threshold});
  // The horizontal blur goes to the second target because it cannot write to the one it samples.
  draw_pass(device, encoder,
            {.label = "post-blur-h", .pipeline = &blur_across, .source = bloom_a.view, .target = bloom_b.view,
             .fog_cells = fog_cells, .star_bins = star_bins, .star_list = star_list, .uniform = post::BlurH});
  // Writes back into bloom_a, replacing the unblurred threshold result that is no longer needed,
  // so two targets are enough.
  draw_pass(device, encoder,
            {.label = "post-blur-v", .pipeline = &blur_down, .source = bloom_b.view, .target = bloom_a.view,
             .fog_cells = fog_cells, .star_bins = star_bins, .star_list = star_list, .uniform = post::BlurV});
  // Reads the full-size fogged image as its source and the blurred bloom_a in the bloom slot,
  // which the other passes leave to the black texture.
  draw_pass(device, encoder,
            {.label = "post-composite", .pipeline = plain_composite ? &composite_plain : &composite,
             .source = fogged.view, .target = surface,
             .fog_cells = fog_cells, .star_bins = star_bins, .star_list = star_list, .uniform = post::Composite,
             .bloom = bloom_a.view});
}

}  // namespace varnok::client::render
