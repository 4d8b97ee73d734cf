// One frame of the game view: the per-frame writes, then every pass in one "frame" encoder.
#include <algorithm>
#include <limits>

#include "client/render/renderer.h"

namespace varnok::client::render {

namespace {

constexpr gpu::Color kSkyClear{0.42, 0.6, 0.83, 1.0};

}  // namespace

gpu::Color Renderer::world_clear_colour() const {
  if (!(fog_grid[1] > 0.5f)) return kSkyClear;
  // A level path of 512 blocks through the camera's own fog, so the cleared sky and the fogged
  // terrain agree.
  place_fog::Sample here{{fog_here[0], fog_here[1], fog_here[2]}, fog_here[3], fog_frame[2], fog_grid[3]};
  place_fog::Amount fog = place_fog::amount(here, here, fog_frame[3], fog_frame[3], 512.0f);
  const double base[3] = {kSkyClear.r, kSkyClear.g, kSkyClear.b};
  double out[3];
  for (int c = 0; c < 3; ++c) {
    double target = double{fog.colour[c]} * fog_grid[2];
    out[c] = base[c] + (target - base[c]) * fog.hidden;
  }
  return {out[0], out[1], out[2], 1.0};
}

void Renderer::draw_part(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                         gpu::Buffer ChunkMesh::*part, uint32_t ChunkMesh::*count) const {
  bool started = false;
  for (const ChunkDraw& draw : list) {
    auto it = chunk_meshes.find(draw.pos);
    if (it == chunk_meshes.end()) continue;
    const ChunkMesh& mesh = it->second;
    if (!(mesh.*part) || mesh.*count == 0) continue;
    if (!started) {
      pass.set_pipeline(pipeline.get());
      pass.set_vertex_buffer(1, chunk_instance_buffer);
      pass.set_index_buffer(quad_indices.buffer, gpu::IndexFormat::Uint32);
      started = true;
    }
    pass.set_vertex_buffer(0, mesh.*part);
    pass.draw_indexed(drawable_indices(mesh.*count), 1, 0, 0, draw.instance);
  }
}

// Which face groups of a chunk at camera-relative origin `o` can face the camera: a face toward
// -axis is seen only from below its plane, one toward +axis only from above, and the planes of a
// chunk's faces lie within its box. The margin covers swaying vertices and rounding.
namespace {
uint8_t facing_groups(const std::array<float, 4>& o) {
  constexpr float kMargin = 1.0f;
  uint8_t groups = 0;
  for (int a = 0; a < 3; ++a) {
    if (o[a] + 16.0f > -kMargin) groups |= uint8_t(1u << (2 * a));
    if (o[a] < kMargin) groups |= uint8_t(1u << (2 * a + 1));
  }
  return groups;
}
}  // namespace

uint8_t Renderer::lit_groups(const std::array<float, 3>& direction) {
  // A face is turned to the light when its normal points against the light's way; near edge-on
  // both sides are kept, as swaying vertices may tilt a face either way.
  constexpr float kEdgeOn = 0.1f;
  uint8_t groups = 0;
  for (int a = 0; a < 3; ++a) {
    if (direction[a] > -kEdgeOn) groups |= uint8_t(1u << (2 * a));
    if (direction[a] < kEdgeOn) groups |= uint8_t(1u << (2 * a + 1));
  }
  return groups;
}

void Renderer::draw_faces(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                          std::span<const Instance> instances, std::optional<uint8_t> fixed,
                          const FacePart& part) const {
  // Lines drawn with nothing culled show every face.
  const bool every_face = render_mode == 2 && gpu.line_polygons;
  const uint32_t most_quads = drawable_indices(std::numeric_limits<uint32_t>::max()) / 6;
  bool started = false;
  for (const ChunkDraw& draw : list) {
    auto it = chunk_meshes.find(draw.pos);
    if (it == chunk_meshes.end()) continue;
    const ChunkMesh& mesh = it->second;
    const gpu::Buffer& buffer = mesh.*part.buffer;
    const uint32_t indices = mesh.*part.count;
    if (!buffer || indices == 0) continue;
    const uint32_t quads = indices / 6;
    // A mesh put together without its groups (they do not add up to its faces) draws whole.
    const std::array<uint32_t, 7>& faces = mesh.*part.faces;
    const bool grouped = faces[6] == quads;
    const std::array<uint32_t, 7> starts = grouped ? faces : std::array<uint32_t, 7>{0, 0, 0, 0, 0, 0, quads};
    const uint8_t groups = every_face || !grouped ? 0x3F
                           : fixed             ? *fixed
                                               : facing_groups(instances[draw.instance].chunk_offset);
    // Each run of neighbouring groups that can be seen is one draw.
    bool bound = false;
    for (uint32_t d = 0; d < 6;) {
      if ((groups & (1u << d)) == 0) {
        ++d;
        continue;
      }
      uint32_t end = d;
      while (end < 6 && (groups & (1u << end)) != 0) ++end;
      const uint32_t first = std::min({starts[d], quads, most_quads});
      const uint32_t last = std::min({starts[end], quads, most_quads});
      d = end;
      if (last <= first) continue;
      if (!started) {
        pass.set_pipeline(pipeline.get());
        pass.set_vertex_buffer(1, chunk_instance_buffer);
        pass.set_index_buffer(quad_indices.buffer, gpu::IndexFormat::Uint32);
        started = true;
      }
      if (!bound) pass.set_vertex_buffer(0, buffer);
      bound = true;
      pass.draw_indexed(6 * (last - first), 1, 6 * first, 0, draw.instance);
    }
  }
}

void Renderer::draw_main_faces(gpu::RenderPass& pass, const DrawPipeline& pipeline,
                               std::span<const ChunkDraw> list, std::span<const Instance> instances,
                               std::optional<uint8_t> fixed) const {
  draw_faces(pass, pipeline, list, instances, fixed,
             {&ChunkMesh::main, &ChunkMesh::main_index_count, &ChunkMesh::main_faces});
}

void Renderer::draw_chunks(gpu::RenderPass& pass, const DrawPipeline& pipeline, std::span<const ChunkDraw> list,
                           std::span<const Instance> instances) const {
  draw_faces(pass, pipeline, list, instances, std::nullopt,
             {&ChunkMesh::cutout, &ChunkMesh::cutout_index_count, &ChunkMesh::cutout_faces});
}

void Renderer::draw_sprites(gpu::RenderPass& pass, const DrawPipeline& pipeline,
                            std::span<const ChunkDraw> list) const {
  bool drew = false;
  for (const ChunkDraw& draw : list) {
    auto it = chunk_meshes.find(draw.pos);
    if (it == chunk_meshes.end() || !it->second.sprites || it->second.sprite_count == 0) continue;
    if (!drew) pass.set_pipeline(pipeline.get());
    drew = true;
    // The sprite count is bounded by what the buffer holds.
    uint32_t count = std::min<uint64_t>(it->second.sprite_count, it->second.sprites->size / kSpriteBytes);
    pass.set_vertex_buffer(0, it->second.sprites);
    pass.set_vertex_buffer(1, chunk_instance_buffer, uint64_t{draw.instance} * kInstanceBytes);
    pass.draw(4, count);
  }
  if (drew) pass.set_vertex_buffer(1, chunk_instance_buffer);
}

gpu::CommandBuffer Renderer::encode_frame(const gpu::TextureView& surface, const Camera& camera, uint32_t width,
                                          uint32_t height) {
  // Preparation.
  if (width != 0 && height != 0 && (width != depth.width || height != depth.height)) {
    depth = create_depth_target(gpu.device, width, height, gpu::TextureUsage::RENDER_ATTACHMENT);
  }
  // A minimised window keeps the last real size: the stars' pixel size is taken from it.
  if (width != 0 && height != 0) {
    surface_width = width;
    surface_height = height;
  }
  FrameView view = frame_view(camera, width, height);
  camera_right = view.side;
  frame = view;
  prepare_post_chain(width, height);
  update_post_chain(camera, aspect_ratio(width, height));
  place_fog::Vectors fog = write_place_fog(camera.chunk, camera.local, std::max(sun_intensity, 0.03f));
  fog_here = fog.here;
  fog_frame = fog.frame;
  fog_grid = fog.grid;
  clouds.prepare(gpu.device, gpu.queue, cloud_frame(camera, view, width, height));
  Globals record = globals(view);
  gpu.queue.write_buffer(globals_buffer, 0, std::as_bytes(std::span(&record, 1)));
  DrawLists& lists = draw_lists;
  walk_chunks(camera, view.view_projection, lists);
  write_chunk_instances(lists.instances);
  write_chunk_borders(lists.visible, lists.instances);
  write_figures_and_effects(camera, view, height);

  // The frame's passes in their fixed order. Sub-renderers record theirs at the marked places:
  // the sun's shadow cascades, then the cloud deck's shade, occupancy and half-resolution
  // passes before "world"; the richest mode's post chain between "world" and "viewmodel".
  gpu::CommandEncoder encoder = gpu.device.create_command_encoder("frame");
  encode_shadow_passes(encoder, lists);
  clouds.draw_shadow(encoder);
  clouds.draw_occupancy(encoder);
  clouds.draw_half(encoder);
  // In the richest mode the world goes into the post chain's floating-point scene.
  WorldPipelines& family = post_chain ? post_chain->pipelines : pipelines;
  // Every surface leaves out the place fog and the lamps' flicker when the frame has neither and
  // the general fog curve when its curve is the square, the biome colours in a world without
  // tints, the cloud deck's shade when the sky casts none, and the wind's sway when nothing sways.
  const bool plain =
      fog_grid[1] < 0.5f && flicker_lights.empty() && fog_curve == 2.0f && lighting_mode == family.plain_mode;
  const std::optional<size_t> form =
      plain ? std::optional<size_t>((tint_any ? 0 : WorldPipelines::kPlainUntinted) |
                                    (record.cloud_shadow_light[0] > 0.0f ? 0 : WorldPipelines::kPlainUnshaded) |
                                    (sway_any ? 0 : WorldPipelines::kPlainStill))
            : std::nullopt;
  auto chosen = [&](WorldPipelines::Kind kind) { return DrawPipeline(*this, family, kind, form); };
  const DrawPipeline opaque = chosen(WorldPipelines::kOpaque);
  {
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "world",
         .color_attachments = {{.view = post_chain ? post_chain->scene.view : surface, .load = gpu::LoadOp::Clear,
                                .store = gpu::StoreOp::Store, .clear_value = world_clear_colour()}},
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = post_chain ? post_chain->depth_view : depth.view,
                                                            .load = gpu::LoadOp::Clear,
                                                            .store = gpu::StoreOp::Store,
                                                            .clear_value = 1.0f}});
    pass.set_bind_group(0, world_bind_group);
    if (post_chain && post_chain->shadows) pass.set_bind_group(1, post_chain->shadows->sample_bind);
    draw_main_faces(pass, opaque, lists.near_first, lists.instances);
    draw_bodies(pass, post_chain ? 1 : 0);
    draw_chunks(pass, chosen(WorldPipelines::kCutout), lists.cutout_near, lists.instances);
    // Far cutout geometry is drawn solid: its holes are smaller than a pixel there.
    draw_chunks(pass, opaque, lists.cutout_far, lists.instances);
    draw_sprites(pass, chosen(WorldPipelines::kSprites), lists.sprites_near);
    // The deck paints the sky and sorts against the terrain by depth, before anything that blends.
    clouds.draw_in_world(pass, post_chain.has_value());
    pass.set_bind_group(0, world_bind_group);
    draw_part(pass, chosen(WorldPipelines::kGlass), lists.visible, &ChunkMesh::transparent,
              &ChunkMesh::transparent_index_count);
    draw_part(pass, chosen(WorldPipelines::kFluid), lists.visible, &ChunkMesh::fluid,
              &ChunkMesh::fluid_index_count);
    draw_air(pass, post_chain ? 1 : 0, !post_chain);
  }
  if (post_chain) {
    post_chain->write_uniforms(gpu.queue, post_frame(camera));
    post_chain->encode_fog(gpu.device, encoder, place_fog.buffer, clouds.star_bins, clouds.star_list);
    if (particles.count != 0 || lightning.count != 0) {
      gpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "air-after-fog",
           .color_attachments = {{.view = post_chain->fogged.view, .load = gpu::LoadOp::Load,
                                  .store = gpu::StoreOp::Store}},
           .depth_attachment = gpu::RenderPassDepthAttachment{
               .view = post_chain->depth_view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}});
      particles.draw(pass, 1);
      lightning.draw(pass, 1);
    }
    post_chain->encode_bloom_and_composite(gpu.device, encoder, surface, place_fog.buffer, clouds.star_bins,
                                           clouds.star_list);
  }
  {
    // The first-person view model draws here, over the finished scene.
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "viewmodel",
         .color_attachments = {{.view = surface, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}}});
    viewmodel.draw(pass);
  }
  return encoder.finish();
}

CloudFrame Renderer::cloud_frame(const Camera& camera, const FrameView& view, uint32_t width, uint32_t height) const {
  const float disc = 1.6f * sun_disc;
  CloudFrame f;
  f.view_projection = view.view_projection;
  f.rainbow = rainbow::Uniform::for_sky(rainbow_intensity, true_sun_direction);
  f.camera = {static_cast<double>(camera.chunk.x) * 16.0 + camera.local[0], static_cast<double>(camera.chunk.y) * 16.0 + camera.local[1],
              static_cast<double>(camera.chunk.z) * 16.0 + camera.local[2]};
  f.day_turn = day_turn;
  f.width = width;
  f.height = height;
  f.light_direction = sun_direction;
  f.star_visibility = star_visibility;
  f.sun = {sun_colour[0] * sun_intensity, sun_colour[1] * sun_intensity, sun_colour[2] * sun_intensity};
  f.disc = {sun_colour[0] * disc, sun_colour[1] * disc, sun_colour[2] * disc};
  f.sky = sky_colour;
  f.fog_distance = fog_far;
  f.lighting_mode = lighting_mode;
  f.pixel_angle = camera.fov / static_cast<float>(std::max<uint32_t>(height, 1));
  return f;
}

void Renderer::render_frame(const gpu::TextureView& surface, const Camera& camera, uint32_t width, uint32_t height) {
  gpu.queue.submit(encode_frame(surface, camera, width, height));
}

}  // namespace varnok::client::render
