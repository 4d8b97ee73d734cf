// The frame's figures, overlays, effects and hands: their pipelines, their per-frame writes and
// their places in the world pass.
#include <algorithm>
#include <cmath>

#include "client/render/renderer.h"
#include "client/render/shaders.h"
#include "core/model/rig.h"

namespace varnok::client::render {

// Builds the pipelines for figures, blob shadows, props, selection lines, effects and hands, then
// writes their data each frame and draws them. write_figures_and_effects must run before the draw
// methods, because it culls the figures and has them posed for the world pass and the shadow
// cascades. draw_bodies, draw_figure_shadows and draw_air then only record draws from the stored
// ranges and counts. The world draws choose their pipeline by a target index: 0 for the window's
// format, 1 for the floating-point one.
void Renderer::build_figure_and_effect_passes() {
  const gpu::Device& device = gpu.device;
  // Comes before the loop because the skinned pipelines are built from this set.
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

// The id is the one load_model uses, and a skin may arrive before its model.
void Renderer::set_figure_skin(const std::string& id, SkinPicture picture) {
  figures.set_skin(gpu, id, std::move(picture));
}

void Renderer::load_model(const std::string& id, model::Model model, float scale) {
  figures.load_model(gpu, id, std::move(model), scale);
}

void Renderer::set_particle_picture(const ContentHash& hash, const texture::Image& picture) {
  particles.set_picture(*this, hash, picture.pixels, picture.width, picture.height);
}

std::array<float, 3> Renderer::viewmodel_light() const {
  // The light the player's own figure stands in (full daylight when the scene gave none).
  std::array<float, 4> light{1, 0, 0, 0};
  // Relies on the own figure being the last entry; the empty check matters because back() on an
  // empty vector is undefined.
  if (figures.own_figure_last && !figures.builtin_figures.empty()) light = figures.builtin_figures.back().light;
  // As the figure shader lights a body, but for a face turned to the sun: the hands turn with
  // the camera, so the sun's direction must not move their light. Full day stays exactly full.
  const float reach = std::clamp(light[0], 0.0f, 1.0f);
  // Mode 1 triples the floor for the sky's share of daylight, and floor_level below divides by
  // three again: a light_floor of 0.2 gives ambient 0.6 but a cave level of 0.2.
  const float ambient = std::max(light_floor * (lighting_mode == 1 ? 3.0f : 1.0f), 0.03f);
  std::array<float, 3> block{};
  for (int c = 0; c < 3; ++c) block[c] = std::clamp(light[1 + c], 0.0f, 1.0f);
  const float peak = std::max({block[0], block[1], block[2]});
  const float steep = peak * peak * 1.35f;
  // The strongest channel becomes exactly steep, while the others are pulled toward it as the
  // light dims. For {0.25, 0.125, 0}, steep is 0.084 and the result is about {0.084, 0.063,
  // 0.042}. The peak test avoids dividing by zero in the dark.
  for (float& b : block) b = steep + ((peak > 0 ? b * steep / peak : 0.0f) - steep) * std::sqrt(peak);
  if (lighting_mode == 2) {
    for (float& b : block) b *= 1.2f;
    const float grey = 0.2126f * block[0] + 0.7152f * block[1] + 0.0722f * block[2];
    // Pushes each channel away from the grey level, so coloured light gets stronger in hue and
    // neutral light stays neutral. The lower bound stops a weak channel from going negative.
    for (float& b : block) b = std::max(grey + (b - grey) * 2.9f, 0.0f);
  }
  // The small term keeps the length above zero. With a black sky it is about 0.000173, so the
  // 0.0001 added to each channel below still yields a neutral floor of about 1 times ambient.
  const float sky_length = std::sqrt(sky_colour[0] * sky_colour[0] + sky_colour[1] * sky_colour[1] +
                                     sky_colour[2] * sky_colour[2] + 3e-8f);
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float day = (sun_colour[c] * sun_intensity + sky_colour[c] * ambient) * reach;
    const float floor_level =
        lighting_mode == 0 ? std::max(1.0f / 12.0f, ambient)
                           : (sky_colour[c] + 0.0001f) / sky_length * 1.732f * ambient * (lighting_mode == 1 ? 1.0f / 3 : 1.0f);
    // The strongest source wins instead of the sum, so a lamp adds nothing in brighter daylight.
    // The floor fades out as reach nears 1.
    out[c] = std::min(std::max({day, block[c], floor_level * (1.0f - reach)}), 1.0f);
  }
  return out;
}

void Renderer::write_figures_and_effects(const Camera& camera, const FrameView& view, uint32_t height) {
  viewmodel.write_instances(gpu, view.projection, viewmodel_light(), viewmodel_pieces);
  lightning.write_view(gpu, camera, view.view_projection, height);
  particles.write_view(*this, camera, view.view_projection);
  // Each figure is posed once and drawn only in the passes whose frustum holds its cube.
  std::vector<uint8_t> passes;
  // The returned span views the shared passes vector, which the next call overwrites, so each
  // result must be used before culling another list. The frustums in draw_lists must already be
  // this frame's.
  auto cull = [&](std::span<const Figure> list, size_t cullable, float half) {
    // Entries from index cullable onward keep this value, which is how the player's own figure can
    // still cast a shadow when it is out of view.
    passes.assign(list.size(), kEveryPass);
    for (size_t k = 0; k < std::min(cullable, list.size()); ++k) {
      const std::array<float, 3>& at = list[k].offset;
      const std::array<float, 3> low{at[0] - half, at[1] - half, at[2] - half};
      const std::array<float, 3> high{at[0] + half, at[1] + half, at[2] + half};
      uint8_t where = draw_lists.view.intersects_box(low, high) ? kWorldPass : 0;
      // Cascade c takes the bit c + 1 places above kWorldPass, so a figure seen only by cascades 0
      // and 2 gets the bits one and three places up. The cap matches the early return in
      // draw_figure_shadows.
      for (size_t c = 0; c < std::min(draw_lists.cascades.size(), kFigurePasses - 1); ++c) {
        if (draw_lists.cascades[c].intersects_box(low, high)) where |= static_cast<uint8_t>(kWorldPass << (c + 1));
      }
      passes[k] = where;
    }
    return std::span<const uint8_t>(passes);
  };
  SkinnedFigures::write_poses(figures.builtin, gpu, figures.builtin_figures,
                              cull(figures.builtin_figures, figures.builtin_cullable, figures.builtin.cull_half_size));
  // Models without figures this frame are still written, with an empty list, because the draw
  // methods go through every model without checking that list.
  for (auto& [id, set] : figures.models) {
    auto listed = figures.figures.find(id);
    const std::span<const Figure> list =
        listed == figures.figures.end() ? std::span<const Figure>{} : std::span<const Figure>(listed->second);
    SkinnedFigures::write_poses(set, gpu, list, cull(list, list.size(), set.cull_half_size));
  }
}

// Sets no bind group itself, so the caller must already have the world's group bound at 0.
void Renderer::draw_bodies(gpu::RenderPass& pass, size_t target) const {
  if (blob_shadow_count != 0) {
    pass.set_pipeline(blob_pipelines[target]);
    pass.set_vertex_buffer(0, blob_shadow_buffer);
    pass.draw(6, blob_shadow_count);
  }
  if (has_figures()) {
    pass.set_pipeline(skinned_pipelines[target]);
    for (const auto& [id, set] : figures.models) SkinnedFigures::draw(set, pass, set.passes[0]);
    // A copy, so that dropping the own figure below leaves the stored range whole.
    InstanceRange builtin = figures.builtin.passes[0];
    // The player's own figure, last in every pass it is drawn in, casts its shadow but is not
    // seen from its own eyes.
    if (figures.own_figure_last && !figures.third_person && builtin.count > 0) --builtin.count;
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

void Renderer::draw_figure_shadows(gpu::RenderPass& pass, const gpu::BindGroup& cascade, size_t index) const {
  // Pass 0 is the world, so cascade index reads passes[index + 1]; a cascade beyond the last
  // figure pass has no range to read.
  if (!skinned_shadow_pipeline || !has_figures() || index + 1 >= kFigurePasses) return;
  pass.set_pipeline(skinned_shadow_pipeline);
  pass.set_bind_group(1, cascade);
  for (const auto& [id, set] : figures.models) SkinnedFigures::draw(set, pass, set.passes[index + 1]);
  SkinnedFigures::draw(figures.builtin, pass, figures.builtin.passes[index + 1]);
}

void Renderer::draw_air(gpu::RenderPass& pass, size_t target, bool effects) const {
  if (effects) {
    particles.draw(pass, static_cast<int>(target));
    lightning.draw(pass, static_cast<int>(target));
  }
  // Bound again because the effects above may have left their own group at 0, and the lines below
  // need the world's.
  pass.set_bind_group(0, world_bind_group);
  if (selection_count != 0) {
    pass.set_pipeline(selection_pipelines[target]);
    pass.set_vertex_buffer(0, selection_buffer);
    pass.draw(selection_count);
  }
  if (chunk_border_count != 0) {
    // Set again although the selection uses the same pipeline, since that block is skipped when
    // nothing is selected.
    pass.set_pipeline(selection_pipelines[target]);
    pass.set_vertex_buffer(0, chunk_border_buffer);
    pass.draw(chunk_border_count);
  }
}

}  // namespace varnok::client::render
