// The session's renderer port over the real renderer: what the App asks of
// "the renderer" goes to the GPU renderer it owns for the session.
#pragma once

#include <utility>

#include "client/app/render_port.h"
#include "client/config/bindings.h"
#include "client/config/config.h"
#include "client/render/renderer.h"

namespace varnok::client {

class RendererAdapter final : public RendererPort {
 public:
  explicit RendererAdapter(render::Renderer owned) : renderer(std::move(owned)) {}

  void upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) override;
  void drop_chunk_mesh(ChunkPos pos) override;
  void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) override;
  void set_material_tints(std::vector<MaterialOpacity> tints) override;
  void replace_atlas(const texture::Atlas& atlas) override;
  void rebuild_material_tints(std::span<const wire::MaterialEntry> entries) override;
  void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) override;
  void load_model(const std::string& name, std::shared_ptr<const model::Model> model) override;
  void set_figure_skin(const std::string& name, const texture::Image& picture) override;
  void set_particle_picture(const ContentHash& hash, const texture::Image& picture) override;

  // The frame's scene.
  bool has_model(const std::string& id) const override;
  const BlockLists& model_blocks() const override { return renderer.model_cells; }
  const BlockLists& flicker_blocks() const override { return renderer.flicker_cells; }
  float animation_clock() const override { return renderer.animation_clock; }
  void set_own_view(std::optional<std::array<float, 3>> feet, bool third_person) override;
  void set_flicker_lights(const FlickerTable& lights, std::size_t count) override;
  void set_figures(SceneFigures figures) override;
  void write_blob_shadows(std::span<const render::BlobTile> tiles) override;
  void set_viewmodel(std::vector<render::Piece> pieces) override;
  void reserve_props(std::span<const render::Prop> props) override;
  void upload_particles(std::span<const render::ParticleDraw> sprites) override;
  void upload_lightning(std::span<const render::LightningRibbon> ribbons) override;
  void set_selection(std::span<const std::array<float, 3>> cells) override;

  render::Renderer renderer;
};

// What `App::into_renderer` hands back to the window loop.
struct SessionEnd {
  render::Renderer renderer;
  // The player's bindings as the session left them.
  Bindings bindings;
  config::Config settings;
};

}  // namespace varnok::client
