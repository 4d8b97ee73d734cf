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
