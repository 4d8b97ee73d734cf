/*
 * Passes what the session changes on to one renderer, in two ways. Some calls go straight to a
 * method of the renderer or of one of its parts, a few after a change of type. The others write
 * the renderer's public fields, where a value stays until the next call overwrites it. Nothing is
 * queued or compared with the previous value here, so calls reach the renderer in the order the
 * session makes them.
 */
#include "client/app/renderer_adapter.h"

#include <algorithm>
#include <cmath>

#include "client/app/debug_overlay.h"

namespace varnok::client {

void RendererAdapter::upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) {
  renderer.upload_chunk_mesh(pos, data);
}

void RendererAdapter::drop_chunk_mesh(ChunkPos pos) { renderer.drop_chunk_mesh(pos); }

void RendererAdapter::set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) { renderer.set_column_tint(x, z, tint); }

// Only an opacity per material travels here, so it lands in the renderer's fluid opacities. Order
// and duplicates are kept, and an empty list is still handed over.
void RendererAdapter::set_material_tints(std::vector<MaterialOpacity> tints) {
  std::vector<render::FluidOpacity> opacities;
  opacities.reserve(tints.size());
  for (const MaterialOpacity& t : tints) opacities.push_back({t.material, t.opacity});
  renderer.set_fluid_opacities(opacities);
}

void RendererAdapter::replace_atlas(const texture::Atlas& atlas) { renderer.replace_atlas(atlas); }

void RendererAdapter::rebuild_material_tints(std::span<const wire::MaterialEntry> entries) {
  renderer.rebuild_material_tints(entries);
}

// An empty record is handed on like a full one, because that is how a column's weather is removed.
void RendererAdapter::store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) {
  renderer.place_fog.set_column(x, z, std::move(record));
}

// A null model is skipped before it is dereferenced, which leaves whatever the name already stood
// for.
void RendererAdapter::load_model(const std::string& name, std::shared_ptr<const model::Model> model) {
  // The session already scaled the model by its registered scale.
  if (model) renderer.load_model(name, *model, 1.0f);
}

void RendererAdapter::set_figure_skin(const std::string& name, const texture::Image& picture) {
  renderer.set_figure_skin(name, render::SkinPicture{picture.pixels, picture.width, picture.height});
}

void RendererAdapter::set_particle_picture(const ContentHash& hash, const texture::Image& picture) {
  renderer.set_particle_picture(hash, picture);
}

// Looks at the loaded models, not at the frame's figure lists beside them, so set_figures does not
// change the answer.
bool RendererAdapter::has_model(const std::string& id) const { return renderer.figures.models.contains(id); }

void RendererAdapter::set_own_view(std::optional<std::array<float, 3>> /*feet*/, bool third_person) {
  // The renderer finds the own figure at the end of the built-in list.
  renderer.figures.third_person = third_person;
}

void RendererAdapter::set_flicker_lights(const FlickerTable& lights, std::size_t count) {
  // The count is cut to the table's size before it becomes an iterator offset: 20 copies all 16
  // lights, 3 copies the first three, 0 leaves the list empty.
  renderer.flicker_lights.assign(lights.begin(), lights.begin() + static_cast<std::ptrdiff_t>(std::min(count, lights.size())));
}

void RendererAdapter::set_figures(SceneFigures figures) {
  // Must come before the move below, which empties the list whose size is the bound. With 4
  // entities and the player's own figure, 4 of the 5 are cullable; an entity count of 7 would be
  // cut to 5.
  renderer.figures.builtin_cullable = std::min(figures.entity_figures, figures.humanoids.size());
  renderer.figures.builtin_figures = std::move(figures.humanoids);
  renderer.figures.own_figure_last = figures.own_figure;
  renderer.figures.figures = std::move(figures.models);
}

void RendererAdapter::write_blob_shadows(std::span<const render::BlobTile> tiles) {
  renderer.write_blob_shadows(tiles);
}

void RendererAdapter::set_viewmodel(std::vector<render::Piece> pieces) {
  renderer.viewmodel_pieces = std::move(pieces);
}

void RendererAdapter::reserve_props(std::span<const render::Prop> props) { renderer.reserve_props(props); }

void RendererAdapter::upload_particles(std::span<const render::ParticleDraw> sprites) {
  renderer.particles.upload(renderer, sprites);
}

void RendererAdapter::upload_lightning(std::span<const render::LightningRibbon> ribbons) {
  renderer.lightning.upload(renderer.gpu, ribbons);
}

void RendererAdapter::set_frame_sky(const FrameSky& sky) {
  render::Renderer& r = renderer;
  r.sky_colour = sky.sky_colour;
  r.cave_fog = sky.cave_fog;
  r.sun_colour = sky.sun_colour;
  r.sun_intensity = sky.sun_intensity;
  r.light_floor = sky.light_floor;
  r.star_visibility = sky.stars;
  r.day_turn = sky.day_turn;
  // The names cross here: the renderer's sun_direction takes the light's direction, which may be
  // the moon's, and the real sun goes to true_sun_direction.
  r.true_sun_direction = sky.sun_direction;
  r.sun_direction = sky.light_direction;
  r.sky_grade = sky.grade;
  r.rainbow_intensity = sky.rainbow;
  r.place_fog.inside_fluid = sky.eye_in_fluid;
  r.fog_far = sky.fog_far;
  r.fog_vertical = sky.fog_vertical;
  r.fog_curve = sky.fog_curve;
}

void RendererAdapter::advance_clock(float dt) {
  // The remainder carries over the wrap, so 3599.9 plus 0.2 gives about 0.1 rather than 0. Keeping
  // the value small also keeps a float fine enough for short frame steps.
  renderer.animation_clock = std::fmod(renderer.animation_clock + dt, 3600.0f);
}

void RendererAdapter::write_selection_boxes(std::span<const std::array<float, 3>> cells) {
  renderer.write_selection_boxes(cells);
}

// The mode is stored unchecked, and any value but 2 releases the post chain on every call, even
// when the mode has not changed.
void RendererAdapter::set_lighting(uint8_t mode, uint8_t shadow_quality) {
  renderer.lighting_mode = mode;
  // The frame builds the richest mode's resources again when that mode returns.
  if (mode != 2) renderer.post_chain.reset();
  renderer.shadow_quality = shadow_quality;
}

void RendererAdapter::shift_chunk_keys(std::array<int32_t, 3> delta) { renderer.shift_chunk_keys(delta); }

void RendererAdapter::fill_overlay(debug::OverlayInputs& in) const {
  in.meshed = renderer.chunk_meshes.size();
  in.drawn = renderer.visible_chunks;
  in.buffers_created = renderer.buffer_pool.created();
  in.buffers_reused = renderer.buffer_pool.reused();
  in.vram = renderer.vram_usage();
  in.adapter = renderer.gpu.adapter_name;
  in.backend = renderer.gpu.backend_name;
  in.lighting_mode = renderer.lighting_mode;
  in.shadow_quality = renderer.shadow_quality;
}

}  // namespace varnok::client
