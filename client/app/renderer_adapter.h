// The session's renderer port over the real renderer: what the App asks of
// "the renderer" goes to the GPU renderer it owns for the session.
#pragma once

#include <utility>

#include "client/app/render_port.h"
#include "client/config/bindings.h"
#include "client/config/config.h"
#include "client/render/renderer.h"

namespace varnok::client {

// The renderer is held by value, so it lives as long as the adapter unless it is moved out through
// the public member. The inline overrides pass their arguments straight on, and the list getters
// return references into it, which must not outlive the adapter.
class RendererAdapter final : public RendererPort {
 public:
  // The renderer is taken by value and moved into the member, so the adapter ends up as its owner;
  // `explicit` stops a bare renderer from turning into a port unasked.
  explicit RendererAdapter(render::Renderer owned) : renderer(std::move(owned)) {}

  void upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) override;
  void drop_chunk_mesh(ChunkPos pos) override;
  void set_gpu_budget(uint64_t limit) override { renderer.set_gpu_budget(limit); }
  void set_gpu_limit(uint64_t limit) override { renderer.set_gpu_limit(limit); }
  void set_mesh_centre(ChunkPos pos) override { renderer.set_mesh_centre(pos); }
  bool admits_mesh(ChunkPos pos) override { return renderer.admits_mesh(pos); }
  std::vector<ChunkPos> take_turned_away() override { return renderer.take_turned_away(); }
  uint64_t gpu_bytes() override { return renderer.gpu_used(); }
  bool make_gpu_room(uint64_t bytes) override { return renderer.make_gpu_room(bytes); }
  void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) override;
  void set_material_tints(std::vector<MaterialOpacity> tints) override;
  void replace_atlas(const texture::Atlas& atlas) override;
  void rebuild_material_tints(std::span<const wire::MaterialEntry> entries) override;
  void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) override;
  // The sky: the star field and each frame's clouds.
  void reset_stars(uint64_t seed) override { renderer.reset_stars(seed); }
  void upload_stars(std::array<int64_t, 3> world_position) override { renderer.upload_stars(world_position); }
  void set_clouds(const CloudsFrame& clouds) override {
    // `seconds` is this frame's step and not a running total: the deck's clock adds it at each
    // call, so a second call in one frame advances the clock twice.
    renderer.set_clouds(clouds.deck, clouds.weather, clouds.map, clouds.quality, clouds.seconds);
  }
  void load_model(const std::string& name, std::shared_ptr<const model::Model> model) override;
  void set_figure_skin(const std::string& name, const texture::Image& picture) override;
  void set_particle_picture(const ContentHash& hash, const texture::Image& picture) override;
  // This erases only the picture in the particle pass. The App's own byte count and its records of
  // shown pictures are separate and have to be brought in line by the caller.
  void forget_particle_picture(const ContentHash& hash) override { renderer.particles.pictures.erase(hash); }

  // The frame's scene.
  bool has_model(const std::string& id) const override;
  // The scene holds pointers into these lists while it picks the nearest blocks, so they must not
  // change until it has finished with its picks.
  const BlockLists& model_blocks() const override { return renderer.model_cells; }
  const BlockLists& flicker_blocks() const override { return renderer.flicker_cells; }
  float animation_clock() const override { return renderer.animation_clock; }
  void set_own_view(std::optional<std::array<float, 3>> feet, bool third_person) override;
  // Only the first `count` entries carry lights; a count of 0 is how the scene says that none are
  // lit.
  void set_flicker_lights(const FlickerTable& lights, std::size_t count) override;
  void set_figures(SceneFigures figures) override;
  void write_blob_shadows(std::span<const render::BlobTile> tiles) override;
  void set_viewmodel(std::vector<render::Piece> pieces) override;
  void reserve_props(std::span<const render::Prop> props) override;
  void upload_particles(std::span<const render::ParticleDraw> sprites) override;
  void upload_lightning(std::span<const render::LightningRibbon> ribbons) override;
  void set_frame_sky(const FrameSky& sky) override;
  void advance_clock(float dt) override;
  void write_selection_boxes(std::span<const std::array<float, 3>> cells) override;
  void set_lighting(uint8_t mode, uint8_t shadow_quality) override;
  void shift_chunk_keys(std::array<int32_t, 3> delta) override;
  void fill_overlay(debug::OverlayInputs& in) const override;

  // Public so that the owner can reach state the port does not expose, as the test does with the
  // clouds, or move the renderer out. After such a move the adapter must not be called again.
  render::Renderer renderer;
};

// What `App::into_renderer` hands back to the window loop.
struct SessionEnd {
  // Held by value, so the renderer outlasts the session that used it.
  render::Renderer renderer;
  // The player's bindings as the session left them.
  Bindings bindings;
  config::Config settings;
};

}  // namespace varnok::client
