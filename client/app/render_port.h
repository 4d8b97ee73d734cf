// What the session changes in the renderer: chunk meshes, column
// tints, the material tint table and the cloud pass's column weather. The
// renderer implements it; tests use a recording stand-in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "client/mesher/formats.h"
#include "client/render/lightning.h"
#include "client/render/overlays.h"
#include "client/render/particle.h"
#include "client/render/skinned.h"
#include "client/render/viewmodel.h"
#include "client/texture/atlas.h"
#include "client/texture/decode.h"
#include "core/cells.h"
#include "core/content_hash.h"
#include "core/model/model.h"
#include "core/pos.h"
#include "core/wire/atmosphere.h"
#include "core/wire/content_tables.h"
#include "core/wire/records.h"
#include "core/wire/session_records.h"

namespace varnok::client {

namespace debug {
struct OverlayInputs;
}  // namespace debug

struct MaterialOpacity {
  MaterialId material = 0;
  float opacity = 0;
  friend bool operator==(const MaterialOpacity&, const MaterialOpacity&) = default;
};

// The frame's figures: the built-in humanoid's list (entities first, then the
// player's own figure when `own_figure` is set) and the other figures by model id.
struct SceneFigures {
  std::vector<render::Figure> humanoids;
  std::size_t entity_figures = 0;
  bool own_figure = false;
  std::map<std::string, std::vector<render::Figure>> models;
};

// One flickering light: x, y, z camera-relative, radius, depth, rate, phase, 0.
using FlickerLight = std::array<float, 8>;
inline constexpr std::size_t kMaxFlickerLights = 16;
using FlickerTable = std::array<FlickerLight, kMaxFlickerLights>;

// Model and flicker blocks that meshing collected, by chunk position.
using BlockLists = std::map<ChunkPos, std::vector<mesher::ModelBlock>>;

// What the frame update decides of the sky, the light and the fog each frame.
struct FrameSky {
  // Also the fog's colour: under a fluid, the fluid's.
  std::array<float, 3> sky_colour{0.42f, 0.6f, 0.83f};
  std::array<float, 3> cave_fog{0.05f, 0.05f, 0.06f};
  std::array<float, 3> sun_colour{1, 1, 1};
  float sun_intensity = 1;
  float light_floor = 0;
  float stars = 0;
  // The day's turn as (cos, sin).
  std::array<float, 2> day_turn{1, 0};
  // Unit vectors: the way sunlight travels, and the way the day's light (sun
  // or moon) travels.
  std::array<float, 3> sun_direction{0.0f, -0.9701425f, 0.24253562f};
  std::array<float, 3> light_direction{0.0f, -0.9701425f, 0.24253562f};
  // exposure, tint r g b, offset r g b, contrast, saturation, gamma
  std::array<float, 10> grade{1, 1, 1, 1, 0, 0, 0, 1, 1, 1};
  float rainbow = 0;
  bool eye_in_fluid = false;
  // Blocks.
  float fog_far = 1;
  float fog_vertical = 1;
  float fog_curve = 2;
  friend bool operator==(const FrameSky&, const FrameSky&) = default;
};

struct CloudsFrame {
  std::optional<wire::CloudDeckSpec> deck;
  wire::CloudState weather;
  std::shared_ptr<const wire::CloudGrid> map;
  uint8_t quality = 1;
  float seconds = 0;
};

class RendererPort {
 public:
  virtual ~RendererPort() = default;

  // Replaces whatever was drawn at the position with this mesh (nothing, when
  // every list is empty). Positions are the mirror's plus the origin shift.
  virtual void upload_chunk_mesh(ChunkPos /*pos*/, const mesher::ChunkMeshData& /*data*/) {}
  // Forgets everything drawn at the position (chunk, fluid and horizon meshes,
  // model and flicker blocks); nothing happens where nothing is stored.
  // Positions are the mirror's plus the origin shift.
  virtual void drop_chunk_mesh(ChunkPos pos) = 0;
  // The session's share of the GPU, for every buffer and texture the renderer makes from
  // here on, and the camera's chunk (positions as for meshes): when the share is full the
  // meshes farthest from it give way to nearer ones, and one farther than all is not taken.
  virtual void set_gpu_budget(uint64_t /*limit*/) {}
  // A new limit for the share set above, as the session's content grows or shrinks: when the
  // share holds more, meshes give way, farthest first.
  virtual void set_gpu_limit(uint64_t /*limit*/) {}
  virtual void set_mesh_centre(ChunkPos /*pos*/) {}
  // Whether a mesh at the position could be taken now (checked before meshing it).
  virtual bool admits_mesh(ChunkPos /*pos*/) { return true; }
  // Positions whose meshes the share dropped or did not take since the last call.
  virtual std::vector<ChunkPos> take_turned_away() { return {}; }
  // What the session's share holds now, as the device counts it.
  virtual uint64_t gpu_bytes() { return 0; }
  // Lets meshes go, farthest first, until `bytes` more fit the share; false when they do not
  // fit even then.
  virtual bool make_gpu_room(uint64_t /*bytes*/) { return false; }
  // A chunk column's biome colour, multipliers in 128ths.
  virtual void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) = 0;
  virtual void set_material_tints(std::vector<MaterialOpacity> tints) = 0;
  // Uploads a newly built block atlas with its mip chain in place of the old one.
  virtual void replace_atlas(const texture::Atlas& /*atlas*/) {}
  // The per-material colour fields and sway of a new material table.
  virtual void rebuild_material_tints(std::span<const wire::MaterialEntry> /*entries*/) {}
  // Keeps a column's weather record for the cloud pass; none removes it.
  virtual void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) = 0;
  // The star field: generated from the world's seed, binned around the
  // domain's place in the universe.
  virtual void reset_stars(uint64_t /*seed*/) {}
  virtual void upload_stars(std::array<int64_t, 3> /*world_position*/) {}
  // The cloud deck's input of one frame: the server's deck, the player's eased
  // weather and weather grid (the same object while it does not change), the
  // `clouds` setting (0 off to 3 fine) and the frame's elapsed seconds.
  virtual void set_clouds(const CloudsFrame& /*clouds*/) {}
  // A model's buffers for drawing figures, and the skin they are drawn with.
  virtual void load_model(const std::string& /*name*/, std::shared_ptr<const model::Model> /*model*/) {}
  virtual void set_figure_skin(const std::string& /*name*/, const texture::Image& /*picture*/) {}
  // A picture that particles may show, by its content hash.
  virtual void set_particle_picture(const ContentHash& /*hash*/, const texture::Image& /*picture*/) {}
  // Lets a particle picture's texture go; particles showing it draw as plain dots.
  virtual void forget_particle_picture(const ContentHash& /*hash*/) {}

  // The frame's scene, rebuilt by the session every frame. Each list replaces
  // the previous frame's.
  // Whether figures of this model id can be drawn (its model is installed).
  virtual bool has_model(const std::string& /*id*/) const { return false; }
  // The model and flickering blocks of the uploaded chunk meshes.
  virtual const BlockLists& model_blocks() const;
  virtual const BlockLists& flicker_blocks() const;
  // Seconds, wrapping at 3600: what block flicker runs on.
  virtual float animation_clock() const { return 0; }
  // The player's own feet relative to the camera, and whether the camera is behind the player.
  virtual void set_own_view(std::optional<std::array<float, 3>> /*feet*/, bool /*third_person*/) {}
  virtual void set_flicker_lights(const FlickerTable& /*lights*/, std::size_t /*count*/) {}
  virtual void set_figures(SceneFigures /*figures*/) {}
  // At most the renderer's capacity is kept; the rest are dropped.
  virtual void write_blob_shadows(std::span<const render::BlobTile> /*tiles*/) {}
  // The first-person hands, right hand first; empty in third person.
  virtual void set_viewmodel(std::vector<render::Piece> /*pieces*/) {}
  virtual void reserve_props(std::span<const render::Prop> /*props*/) {}
  virtual void upload_particles(std::span<const render::ParticleDraw> /*sprites*/) {}
  virtual void upload_lightning(std::span<const render::LightningRibbon> /*ribbons*/) {}

  // The frame update's inputs: the sky, light and fog, the animation clock
  // moved on by dt, and one outline box per cell (camera-relative cells).
  virtual void set_frame_sky(const FrameSky& /*sky*/) {}
  virtual void advance_clock(float /*dt*/) {}
  virtual void write_selection_boxes(std::span<const std::array<float, 3>> /*cells*/) {}
  // Debug controls: the lighting mode (0 simple, 1 classic, 2 beautiful; the
  // richest mode's resources go in the others) and the shadow quality (0 off
  // to 3 high); every chunk-keyed drawing moved by `delta` chunks.
  virtual void set_lighting(uint8_t /*mode*/, uint8_t /*shadow_quality*/) {}
  virtual void shift_chunk_keys(std::array<int32_t, 3> /*delta*/) {}
  // The renderer's side of the debug overlay: its counts, video memory,
  // adapter and switches.
  virtual void fill_overlay(debug::OverlayInputs& /*in*/) const {}
};

inline const BlockLists& no_block_lists() {
  static const BlockLists kNone;
  return kNone;
}
inline const BlockLists& RendererPort::model_blocks() const { return no_block_lists(); }
inline const BlockLists& RendererPort::flicker_blocks() const { return no_block_lists(); }

}  // namespace varnok::client
