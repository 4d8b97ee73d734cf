// The renderer's side of the richest lighting mode: building and dropping the post chain, the
// per-frame grade and cascade fit, and the shadow passes.
#include <algorithm>

#include "client/render/renderer.h"

namespace varnok::client::render {

void Renderer::prepare_post_chain(uint32_t width, uint32_t height) {
  if (lighting_mode != 2 || width == 0 || height == 0) {
    post_chain.reset();
    return;
  }
  const uint32_t want = shadow::resolution(static_cast<ShadowQuality>(std::min<uint8_t>(shadow_quality, 3)));
  if (post_chain && post_chain->width == width && post_chain->height == height &&
      (post_chain->shadows ? post_chain->shadows->resolution() : 0) == want) {
    return;
  }
  post_chain.reset();
  PostChain chain = PostChain::create(gpu.device, target_format, want, width, height);
  const auto hdr = gpu::TextureFormat::Rgba16Float;
  const bool shadows = chain.shadows.has_value();
  std::vector<gpu::BindGroupLayout> layouts{world_bind_layout};
  if (shadows) layouts.push_back(chain.shadows->sample_layout);
  const std::string suffix = shadows ? "_shadowed" : "";
  auto& p = chain.pipelines;
  p.world = world_pipeline(gpu, world_module, layouts, shadows ? "fragment_shadowed" : "fragment_main", render_mode, hdr,
                           false);
  // Without shadows this mode draws the general surface.
  p.world_plain = shadows ? world_pipeline(gpu, world_module, layouts, "fragment_shadowed_plain", render_mode, hdr, false,
                                         "world-plain")
                          : p.world;
  p.glass = world_pipeline(gpu, world_module, layouts, "fragment_glass" + suffix, render_mode, hdr, true);
  p.cutout = world_pipeline(gpu, world_module, layouts, "fragment_cutout" + suffix, render_mode, hdr, false);
  // The fog pass reads depth: water must stand in front of its bed there, and so must it for
  // the particles and lightning drawn after the fog.
  p.fluid = fluid_pipeline(gpu.device, world_module, world_bind_layout, hdr, true);
  p.sprites = sprite_pipeline(gpu.device, world_module, layouts, "fragment_cutout" + suffix, hdr);
  post_chain = std::move(chain);
  skinned_shadow_pipeline =
      shadows ? SkinnedFigures::shadow_pipeline(gpu, figures.builtin, post_chain->shadows->draw_layout) : nullptr;
}

PostFrame Renderer::post_frame(const Camera& camera) const {
  return {.view_projection = frame.view_projection,
          .sky = sky_colour,
          .sun = sun_colour,
          .light_direction = sun_direction,
          .cave_fog = cave_fog,
          .fog_far = fog_far,
          .fog_vertical = fog_vertical,
          .fog_curve = fog_curve,
          .fog_here = fog_here,
          .fog_frame = fog_frame,
          .fog_grid = fog_grid,
          .grade = sky_grade,
          .rainbow = rainbow::Uniform::for_sky(rainbow_intensity, true_sun_direction),
          .stars = star_visibility,
          .turn = day_turn,
          .fov = camera.fov,
          .surface_height = surface_height,
          .sun_disc = sun_disc};
}

void Renderer::update_post_chain(const Camera& camera, float aspect) {
  if (!post_chain) return;
  post_chain->grade.update(gpu.queue, sky_grade);
  if (post_chain->shadows) post_chain->shadows->fit(gpu.queue, camera, aspect, sun_direction);
}

namespace {

// Whether the figures' shadow pass draws anything into cascade `index` this frame.
bool figures_in_cascade(const SkinnedFigures& figures, size_t index) {
  if (index + 1 >= kFigurePasses) return false;
  if (figures.builtin.passes[index + 1].count != 0) return true;
  for (const auto& [id, set] : figures.models) {
    if (set.passes[index + 1].count != 0) return true;
  }
  return false;
}

}  // namespace

void Renderer::encode_shadow_passes(gpu::CommandEncoder& encoder, const DrawLists& lists) {
  if (!post_chain || !post_chain->shadows) return;
  ShadowCascades& c = *post_chain->shadows;
  const uint8_t groups = lit_groups(sun_direction);
  for (int i = 0; i < shadow::kCascades; ++i) {
    const auto own = static_cast<size_t>(i);
    CascadeInputs inputs{.matrix = c.fit_state.matrices[own],
                         .light = sun_direction,
                         .uploads = buffer_pool.created() + buffer_pool.reused()};
    const std::span<const ChunkDraw> casters =
        own < lists.cascade_casters.size() ? std::span<const ChunkDraw>(lists.cascade_casters[own]) : std::span<const ChunkDraw>();
    inputs.casters.reserve(casters.size());
    for (const ChunkDraw& draw : casters) {
      auto it = chunk_meshes.find(draw.pos);
      if (it == chunk_meshes.end() || !it->second.main || it->second.main_index_count == 0) continue;
      const ChunkMesh& mesh = it->second;
      inputs.casters.push_back({.offset = lists.instances[draw.instance].chunk_offset,
                                .buffer = mesh.main.get(),
                                .bytes = mesh.bytes_written,
                                .indices = mesh.main_index_count,
                                .faces = mesh.main_faces});
    }
    const bool figures = skinned_shadow_pipeline && has_figures() && figures_in_cascade(this->figures, own);
    if (!figures && c.drawn[own] == inputs) continue;
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "shadow-cascade",
         .depth_attachment = gpu::RenderPassDepthAttachment{
             .view = c.layers[own], .load = gpu::LoadOp::Clear, .store = gpu::StoreOp::Store, .clear_value = 1.0f}});
    pass.set_bind_group(0, c.cascade_binds[own]);
    draw_main_faces(pass, c.pipeline, casters, lists.instances, groups);
    draw_figure_shadows(pass, c.cascade_binds[own], own);
    if (figures) {
      c.drawn[own].reset();
    } else {
      c.drawn[own] = std::move(inputs);
    }
  }
}

}  // namespace varnok::client::render
