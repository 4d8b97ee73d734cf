#include "client/app/renderer_adapter.h"

#include <algorithm>

namespace varnok::client {

void RendererAdapter::upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) {
  renderer.upload_chunk_mesh(pos, data);
}

void RendererAdapter::drop_chunk_mesh(ChunkPos pos) { renderer.drop_chunk_mesh(pos); }

void RendererAdapter::set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) { renderer.set_column_tint(x, z, tint); }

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

void RendererAdapter::store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) {
  renderer.place_fog.set_column(x, z, std::move(record));
}

void RendererAdapter::load_model(const std::string& name, std::shared_ptr<const model::Model> model) {
  // The network side already scaled the model by its registered scale.
  if (model) renderer.load_model(name, *model, 1.0f);
}

void RendererAdapter::set_figure_skin(const std::string& name, const texture::Image& picture) {
  renderer.set_figure_skin(name, render::SkinPicture{picture.pixels, picture.width, picture.height});
}

void RendererAdapter::set_particle_picture(const ContentHash& hash, const texture::Image& picture) {
  renderer.set_particle_picture(hash, picture);
}

bool RendererAdapter::has_model(const std::string& id) const { return renderer.figures.models.contains(id); }

void RendererAdapter::set_own_view(std::optional<std::array<float, 3>> /*feet*/, bool third_person) {
  // The renderer finds the own figure at the end of the built-in list.
  renderer.figures.third_person = third_person;
}

void RendererAdapter::set_flicker_lights(const FlickerTable& lights, std::size_t count) {
  renderer.flicker_lights.assign(lights.begin(), lights.begin() + static_cast<std::ptrdiff_t>(std::min(count, lights.size())));
}

void RendererAdapter::set_figures(SceneFigures figures) {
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

void RendererAdapter::set_selection(std::span<const std::array<float, 3>> cells) {
  renderer.write_selection_boxes(cells);
}

}  // namespace varnok::client
