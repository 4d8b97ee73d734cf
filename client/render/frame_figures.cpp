// The frame's figures, overlays, effects and hands: their pipelines, their per-frame writes and
// their places in the world pass.
#include "client/render/renderer.h"
#include "client/render/shaders.h"
#include "core/model/rig.h"

namespace varnok::client::render {

void Renderer::build_figure_and_effect_passes() {
  const gpu::Device& device = gpu.device;
  figures.builtin = SkinnedFigures::create_buffers(gpu, model::build_player_rig());
  const gpu::ShaderModule blob = shader_module(device, "blob.wgsl");
  const gpu::ShaderModule prop = shader_module(device, "prop.wgsl");
  const gpu::ShaderModule selection = shader_module(device, "selection.wgsl");
  const gpu::TextureFormat formats[2] = {target_format, gpu::TextureFormat::Rgba16Float};
  for (size_t i = 0; i < 2; ++i) {
    blob_pipelines[i] = blob_pipeline(device, blob, world_bind_layout, formats[i]);
    prop_pipelines[i] = prop_pipeline(device, prop, world_bind_layout, formats[i]);
    selection_pipelines[i] = selection_pipeline(device, selection, world_bind_layout, formats[i]);
    skinned_pipelines[i] =
        SkinnedFigures::pipeline(gpu, figures.builtin, world_bind_layout, render_mode, formats[i]);
  }
  particles = ParticlePass::create(*this);
  lightning = LightningPass::create(gpu);
  viewmodel = Viewmodel::create(gpu, atlas.view, atlas_sampler, target_format);
}

void Renderer::set_figure_skin(const std::string& id, SkinPicture picture) {
  figures.set_skin(gpu, id, std::move(picture));
}

void Renderer::load_model(const std::string& id, model::Model model, float scale) {
  figures.load_model(gpu, id, std::move(model), scale);
}

void Renderer::set_particle_picture(const ContentHash& hash, const texture::Image& picture) {
  particles.set_picture(*this, hash, picture.pixels, picture.width, picture.height);
}

void Renderer::write_figures_and_effects(const Camera& camera, const FrameView& view, uint32_t height) {
  viewmodel.write_instances(gpu, view.projection, viewmodel_pieces);
  lightning.write_view(gpu, camera, view.view_projection, height);
  particles.write_view(*this, camera, view.view_projection);
  SkinnedFigures::write_poses(figures.builtin, gpu, figures.builtin_figures);
  for (auto& [id, set] : figures.models) {
    auto listed = figures.figures.find(id);
    SkinnedFigures::write_poses(set, gpu,
                                listed == figures.figures.end() ? std::span<const Figure>{} : listed->second);
  }
}

void Renderer::draw_bodies(gpu::RenderPass& pass, size_t target) const {
  if (blob_shadow_count != 0) {
    pass.set_pipeline(blob_pipelines[target]);
    pass.set_vertex_buffer(0, blob_shadow_buffer);
    pass.draw(6, blob_shadow_count);
  }
  if (has_figures()) {
    pass.set_pipeline(skinned_pipelines[target]);
    for (const auto& [id, set] : figures.models) SkinnedFigures::draw(set, pass, set.instance_count);
    uint64_t builtin = figures.builtin.instance_count;
    // The player's own figure casts its shadow but is not seen from its own eyes.
    if (figures.own_figure_last && !figures.third_person && builtin > 0) --builtin;
    SkinnedFigures::draw(figures.builtin, pass, builtin);
  }
  if (prop_count != 0) {
    pass.set_pipeline(prop_pipelines[target]);
    pass.set_vertex_buffer(0, prop_buffer);
    pass.draw(36, prop_count);
  }
  // The chunk loops that follow read their instances at slot 1.
  pass.set_vertex_buffer(1, chunk_instance_buffer);
}

void Renderer::draw_figure_shadows(gpu::RenderPass& pass, const gpu::BindGroup& cascade) const {
  if (!skinned_shadow_pipeline || !has_figures()) return;
  pass.set_pipeline(skinned_shadow_pipeline);
  pass.set_bind_group(1, cascade);
  for (const auto& [id, set] : figures.models) SkinnedFigures::draw(set, pass, set.instance_count);
  SkinnedFigures::draw(figures.builtin, pass, figures.builtin.instance_count);
}

void Renderer::draw_air(gpu::RenderPass& pass, size_t target, bool effects) const {
  if (effects) {
    particles.draw(pass, static_cast<int>(target));
    lightning.draw(pass, static_cast<int>(target));
  }
  pass.set_bind_group(0, world_bind_group);
  if (selection_count != 0) {
    pass.set_pipeline(selection_pipelines[target]);
    pass.set_vertex_buffer(0, selection_buffer);
    pass.draw(selection_count);
  }
  if (chunk_border_count != 0) {
    pass.set_pipeline(selection_pipelines[target]);
    pass.set_vertex_buffer(0, chunk_border_buffer);
    pass.draw(chunk_border_count);
  }
}

}  // namespace varnok::client::render
