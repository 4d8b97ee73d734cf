// A renderer that only records what the session asked of it. Its records are the test's, not
// the session's: each call keeps them outside the session's allocation account.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc_account.h"
#include "client/app/render_port.h"

namespace varnok::client::testing {

// Stands in for the real renderer behind RendererPort by storing what it is handed in public
// fields, which a test reads once the session has run. Some fields are logs that grow by an entry
// per call, such as uploads and tints. Others, such as figures and blobs, keep just the latest
// value. The queries answer from those fields, so the session reads back what earlier calls or the
// test put there. No method empties the logs, so a test interested in one step clears them or
// notes their size first.
struct ColumnTint {
  int32_t x = 0;
  int32_t z = 0;
  wire::Rgb8 tint{};
  friend bool operator==(const ColumnTint&, const ColumnTint&) = default;
};

// Equality covers the record too: two entries for one column differ if just one of them carries a
// record.
struct ColumnWeather {
  int32_t x = 0;
  int32_t z = 0;
  std::optional<wire::ChunkFog> record;
  friend bool operator==(const ColumnWeather&, const ColumnWeather&) = default;
};

// Holds its own copy of the mesh, since upload_chunk_mesh is handed a reference that may not
// outlive the call.
struct Upload {
  ChunkPos pos;
  mesher::ChunkMeshData data;
};

// Overrides open their scope as the first statement so that it covers the allocations their bodies
// make; a new override needs the same.
class FakeRenderer final : public RendererPort {
 public:
  void upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) override {
    const alloc::Scope spy(0u);
    uploads.push_back({pos, data});
    // The log keeps old uploads while the two lists follow the newest one: a chunk sent with two
    // model blocks and then with none leaves two entries in uploads and no entry in model_lists.
    keep_list(model_lists, pos, data.model_blocks);
    keep_list(flicker_lists, pos, data.flicker_blocks);
  }
  // Leaves uploads untouched. A position that was never uploaded is still logged, and erasing it
  // from the lists does nothing.
  void drop_chunk_mesh(ChunkPos pos) override {
    const alloc::Scope spy(0u);
    dropped.push_back(pos);
    model_lists.erase(pos);
    flicker_lists.erase(pos);
  }
  void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) override {
    const alloc::Scope spy(0u);
    tints.push_back({x, z, tint});
  }
  void set_material_tints(std::vector<MaterialOpacity> t) override {
    const alloc::Scope spy(0u);
    material_tints.push_back(t);
  }
  void replace_atlas(const texture::Atlas& atlas) override {
    const alloc::Scope spy(0u);
    atlases.push_back(atlas);
  }
  void rebuild_material_tints(std::span<const wire::MaterialEntry> entries) override {
    const alloc::Scope spy(0u);
    // Copies the entries out of the span, which only views the caller's storage.
    tint_tables.emplace_back(entries.begin(), entries.end());
  }
  void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) override {
    const alloc::Scope spy(0u);
    // A call without a record is appended as well, so a test can see that it was made.
    weather.push_back({x, z, std::move(record)});
  }

  void reset_stars(uint64_t seed) override {
    const alloc::Scope spy(0u);
    star_seeds.push_back(seed);
  }
  void upload_stars(std::array<int64_t, 3> position) override {
    const alloc::Scope spy(0u);
    star_positions.push_back(position);
  }
  void set_clouds(const CloudsFrame& clouds) override {
    const alloc::Scope spy(0u);
    cloud_frames.push_back(clouds);
  }

  // Loading one name twice gives two entries in loaded_models but one in drawn_models, which
  // shares ownership of the newer model. has_model is not affected, because it looks in
  // installed_models.
  void load_model(const std::string& name, std::shared_ptr<const model::Model> model) override {
    const alloc::Scope spy(0u);
    loaded_models.push_back(name);
    drawn_models.insert_or_assign(name, std::move(model));
  }
  void set_figure_skin(const std::string& name, const texture::Image&) override {
    const alloc::Scope spy(0u);
    skins.push_back(name);
  }
  // Keeps the pixels, as the pass's texture would.
  void set_particle_picture(const ContentHash& hash, const texture::Image& picture) override {
    const alloc::Scope spy(0u);
    // Counts calls, not distinct pictures: the same hash set twice adds 2 here and keeps one
    // texture, and forgetting a picture does not lower the count.
    ++particle_pictures;
    particle_textures.insert_or_assign(hash, picture);
  }

  void forget_particle_picture(const ContentHash& hash) override {
    const alloc::Scope spy(0u);
    particle_textures.erase(hash);
  }
  // The particle textures' pixels, and whatever else a test says the GPU holds.
  uint64_t gpu_bytes() override {
    const alloc::Scope spy(0u);
    uint64_t n = gpu_elsewhere;
    // Summed afresh on each call, so a forgotten picture stops counting at once. With
    // gpu_elsewhere at 1000 and two pictures whose pixels.size() is 64 and 256, the result is
    // 1320.
    for (const auto& [hash, picture] : particle_textures) n += picture.pixels.size();
    return n;
  }

  // The frame's scene.
  bool has_model(const std::string& id) const override {
    const alloc::Scope spy(0u);
    return installed_models.contains(id);
  }
  // Returns the live member, not a snapshot: later uploads and drops show through the reference.
  const BlockLists& model_blocks() const override {
    const alloc::Scope spy(0u);
    return model_lists;
  }
  const BlockLists& flicker_blocks() const override {
    const alloc::Scope spy(0u);
    return flicker_lists;
  }
  float animation_clock() const override {
    const alloc::Scope spy(0u);
    return clock;
  }
  // Passing no feet clears the position kept from an earlier call.
  void set_own_view(std::optional<std::array<float, 3>> feet, bool third) override {
    const alloc::Scope spy(0u);
    own_feet = feet;
    third_person = third;
  }
  void set_flicker_lights(const FlickerTable& lights, std::size_t count) override {
    const alloc::Scope spy(0u);
    flicker_lights = lights;
    // Kept as given, without checking it against the size of the table.
    flicker_count = count;
  }
  void set_figures(SceneFigures f) override {
    const alloc::Scope spy(0u);
    figures = std::move(f);
    // Since figures is replaced each time, this counter is what tells a repeated handover from
    // none.
    ++figure_handovers;
  }
  void write_blob_shadows(std::span<const render::BlobTile> tiles) override {
    const alloc::Scope spy(0u);
    // Replaces the whole previous list, so an empty span leaves it empty.
    blobs.assign(tiles.begin(), tiles.end());
  }
  void set_viewmodel(std::vector<render::Piece> pieces) override {
    const alloc::Scope spy(0u);
    viewmodel = std::move(pieces);
    ++viewmodel_handovers;
  }
  void reserve_props(std::span<const render::Prop> p) override {
    const alloc::Scope spy(0u);
    props.assign(p.begin(), p.end());
  }
  void upload_particles(std::span<const render::ParticleDraw> s) override {
    const alloc::Scope spy(0u);
    sprites.assign(s.begin(), s.end());
  }
  void upload_lightning(std::span<const render::LightningRibbon> r) override {
    const alloc::Scope spy(0u);
    ribbons.assign(r.begin(), r.end());
  }

  // No method fills this; a test inserts the ids that has_model should report.
  std::set<std::string> installed_models;
  BlockLists model_lists;
  BlockLists flicker_lists;
  std::optional<std::array<float, 3>> own_feet;
  bool third_person = false;
  FlickerTable flicker_lights{};
  std::size_t flicker_count = 0;
  SceneFigures figures;
  int figure_handovers = 0;
  std::vector<render::BlobTile> blobs;
  std::vector<render::Piece> viewmodel;
  int viewmodel_handovers = 0;
  std::vector<render::Prop> props;
  std::vector<render::ParticleDraw> sprites;
  std::vector<render::LightningRibbon> ribbons;
  void set_frame_sky(const FrameSky& s) override {
    const alloc::Scope spy(0u);
    sky = s;
  }
  void advance_clock(float dt) override {
    const alloc::Scope spy(0u);
    // Accumulates: steps of 0.5 and 0.25 make animation_clock return 0.75.
    clock += dt;
  }
  void write_selection_boxes(std::span<const std::array<float, 3>> cells) override {
    const alloc::Scope spy(0u);
    selection.assign(cells.begin(), cells.end());
  }
  void set_lighting(uint8_t mode, uint8_t quality) override {
    const alloc::Scope spy(0u);
    lighting_mode = mode;
    shadow_quality = quality;
  }
  // Records the delta only. The keys of model_lists and flicker_lists stay as they were uploaded.
  void shift_chunk_keys(std::array<int32_t, 3> delta) override {
    const alloc::Scope spy(0u);
    shifts.push_back(delta);
  }

  // The last frame's sky, light and fog, and outline boxes.
  std::optional<FrameSky> sky;
  float clock = 0;
  std::vector<std::array<float, 3>> selection;
  // This and shadow_quality start with values of their own, so reading 1 and 2 does not prove that
  // set_lighting was called.
  uint8_t lighting_mode = 1;
  uint8_t shadow_quality = 2;
  std::vector<std::array<int32_t, 3>> shifts;

  std::vector<std::string> loaded_models;
  // The last model each name was loaded with, as the renderer would draw it.
  std::map<std::string, std::shared_ptr<const model::Model>> drawn_models;
  std::vector<std::string> skins;
  int particle_pictures = 0;
  std::map<ContentHash, texture::Image> particle_textures;
  uint64_t gpu_elsewhere = 0;
  std::vector<Upload> uploads;
  std::vector<ChunkPos> dropped;
  std::vector<ColumnTint> tints;
  std::vector<std::vector<MaterialOpacity>> material_tints;
  std::vector<ColumnWeather> weather;
  std::vector<texture::Atlas> atlases;
  std::vector<std::vector<wire::MaterialEntry>> tint_tables;
  std::vector<uint64_t> star_seeds;
  std::vector<std::array<int64_t, 3>> star_positions;
  std::vector<CloudsFrame> cloud_frames;

 private:
  // Keeps a position present exactly when its latest list is non-empty, so a lookup never finds an
  // empty list. Opens no scope itself and relies on the one its caller holds.
  static void keep_list(BlockLists& lists, ChunkPos pos, const std::vector<mesher::ModelBlock>& list) {
    if (list.empty()) {
      lists.erase(pos);
    } else {
      lists.insert_or_assign(pos, list);
    }
  }
};

}  // namespace varnok::client::testing
