#include "client/app/renderer_adapter.h"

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

}  // namespace varnok::client
