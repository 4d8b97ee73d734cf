// The sky and the cloud deck: a painted sky with the sun's glow and disc, the stars and the
// rainbow, and a field of cube clouds that "clouds.wgsl" ray-marches rather than meshes. Also
// keeps the two helper images of each frame (the shade map the world pass darkens its sunlight
// by, the occupancy texture that lets the march skip empty cells), the weather grid and the
// star field. The CPU twins of the shader's hashes and of its slab are here for tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/gpu/gpu.h"
#include "client/render/frame_uniforms.h"
#include "client/render/rainbow.h"
#include "core/stars.h"
#include "core/wire/atmosphere.h"

namespace varnok::client::render {

// The `clouds` setting: 0 off, 1 coarse, 2 normal, 3 fine.
enum class CloudQuality : uint8_t { Off = 0, Coarse = 1, Normal = 2, Fine = 3 };

// The weather grid the session hands over: shared, never changed once made, so a new grid is
// a new object.
using CloudMap = wire::CloudGrid;
// The player's eased cloud state.
using CloudWeather = wire::CloudState;

// What the frame gives the deck each frame.
struct CloudFrame {
  Mat4 view_projection{};  // camera-relative
  rainbow::Uniform rainbow;
  std::array<double, 3> camera{};  // world blocks
  std::array<float, 2> day_turn{1, 0};
  uint32_t width = 0, height = 0;
  std::array<float, 3> light_direction{0, -1, 0};
  float star_visibility = 0;
  std::array<float, 3> sun{1, 1, 1};  // colour times intensity
  std::array<float, 3> disc{1, 1, 1};
  std::array<float, 3> sky{0.42f, 0.6f, 0.83f};
  float fog_distance = 0;
  uint8_t lighting_mode = 1;
  float pixel_angle = 0;  // vertical field of view over the surface height
};

namespace clouds {

using Vec4 = std::array<float, 4>;

// The deck's uniform record, std140, in the shader's field order.
struct Uniforms {
  Mat4 inverse_view_projection{};
  Mat4 view_projection{};
  Vec4 camera{};         // xyz world blocks, w seconds
  Vec4 view{};           // x pixel angle times the divisor, y pixel angle
  Vec4 sun_direction{};  // w deck floor
  Vec4 sun{};            // w thickness
  Vec4 sky{};            // w fog distance
  Vec4 colour{};         // w large cube
  Vec4 shade{};          // w small cube
  Vec4 weather{};        // cover, darkness, frequency, towers
  Vec4 motion{};         // drift x z, evolve, seed
  Vec4 quality{};        // reach, detail reach, octaves, lighting mode
  Vec4 genera{};         // stratocumulus, altocumulus, cumulonimbus, most cover
  Vec4 genera_reach{};
  Vec4 shadow{};         // shade map corner x z, side
  Vec4 map{};            // grid corner x z, cell, cells a side
  Vec4 stars{};          // visibility, turn cos sin, drawn by the deck
  Vec4 occupancy{};      // base cell x z, whole side, largest side
  rainbow::Uniform rainbow;
  Vec4 disc{};
  // The painted sky's per-frame terms.
  Vec4 zenith_step{};  // the zenith's colour less the horizon's
  Vec4 toward_sun{};   // against the light's way
  Vec4 glow_wide{};    // the sun's colour times the glow's strength and the mode's headroom
  Vec4 glow_narrow{};
};
static_assert(sizeof(Uniforms) == 512);

struct QualityRow {
  float cube_scale = 2;
  uint32_t divisor = 1;  // the deck is drawn at 1/divisor of the surface in each axis
  float reach = 0;
  float detail_reach = 0;
};
QualityRow quality_row(uint8_t quality);

// The large cube: max(cell x scale, 1) blocks; 0 without a deck.
float large_cube(float cell, uint8_t quality);
// The reduced targets' size for a divisor (ceil, at least 1).
std::array<uint32_t, 2> reduced_size(uint32_t divisor, uint32_t width, uint32_t height);
// The shade map's corner for a camera coordinate: a 4096-block square moved in 16-block steps.
float shade_corner(float camera);

inline constexpr int kOccupancyLevels = 6;
// How the march's grid levels lie side by side in the occupancy texture.
struct OccupancyPlan {
  uint32_t whole = 0;
  uint32_t largest = 0;
  std::array<uint32_t, kOccupancyLevels> sides{};
  uint32_t row = 0;     // the sum of the sides; the texture needs one more texel for the camera
  uint32_t tallest = 0;
};
// `view_x` is the pixel angle times the divisor.
OccupancyPlan occupancy_plan(float large, float reach, float view_x);
// The most an occupancy texture can hold, whatever deck and window it is planned for: the
// whole side and the largest level are clamped to 512, so its row is at most 512 + 256 + ... +
// 16 texels (and the camera's), 512 tall, four floats each: 8,265,728 bytes.
inline constexpr uint32_t kMostOccupancyRow = 512 + 256 + 128 + 64 + 32 + 16;
inline constexpr uint32_t kMostOccupancyHeight = 512;
inline constexpr uint64_t kMostOccupancyBytes = uint64_t{kMostOccupancyRow + 1} * kMostOccupancyHeight * 16;

// The heap threshold for a cover: cover raises the water line.
float heap_threshold(float cover);

// Twins of the shader's integer hashes and value noise.
uint32_t hash_bits(float x, float y, float seed);
float hash2(float x, float y, float seed);
std::array<float, 4> hash4(float x, float y, float seed);
float value2(float x, float y, float seed);
// The lowest and highest height any column can reach.
std::array<float, 2> deck_slab(const Uniforms& u);

// The sky's octahedral map: unit direction to (u, v) in 0..1 and back.
std::array<float, 2> oct_encode(std::array<float, 3> d);
std::array<float, 3> oct_decode(float u, float v);

inline constexpr uint32_t kStarBinsPerAxis = 32;
inline constexpr uint32_t kStarBins = kStarBinsPerAxis * kStarBinsPerAxis;
inline constexpr uint32_t kStarsPerBin = 64;
inline constexpr uint32_t kStarListEntries = 24576;

struct StarBins {
  std::array<std::array<uint32_t, 2>, kStarBins> bins{};  // (offset, count)
  // x, y, z float bits; w brightness (low 16 bits) and warmth (high 16 bits).
  std::vector<std::array<uint32_t, 4>> list;
};
// The catalogue seen from `world_position`, sorted into bins over the octahedral map.
StarBins bin_stars(std::span<const Star> stars, std::array<int64_t, 3> world_position);

}  // namespace clouds

class Clouds {
 public:
  static Clouds create(const gpu::Device& device, gpu::TextureFormat surface_format);

  // Once a frame before any cloud pass: targets, placements and the uniform record.
  void prepare(const gpu::Device& device, const gpu::Queue& queue, const CloudFrame& frame);
  // The passes before the world pass, each only when it has something to do.
  // The shade map, the occupancy and the reduced deck keep what they drew: a pass whose inputs
  // are the same as when it last drew is not recorded again (the frame that records a pass is
  // always submitted).
  void draw_shadow(gpu::CommandEncoder& encoder);
  void draw_occupancy(gpu::CommandEncoder& encoder);
  void draw_half(gpu::CommandEncoder& encoder);
  // The deck (or its resolve) inside the world pass; `float_target` for the richest mode's scene.
  void draw_in_world(gpu::RenderPass& pass, bool float_target) const;

  // Uploads the grid when it is another object than the one held; none forgets it.
  void upload_weather(const gpu::Queue& queue, std::shared_ptr<const CloudMap> map);
  // Lets go of what the server's deck made: the occupancy texture is made again at its first
  // size when it grew, the reduced targets go (the next deck makes them again), so that the
  // next session starts from the client's own.
  void forget_deck(const gpu::Device& device);
  // Makes the world's catalogue and bins it.
  void reset_stars(const gpu::Queue& queue, uint64_t seed);
  // Bins the held catalogue for the world position and uploads both buffers.
  void upload_stars(const gpu::Queue& queue, std::array<int64_t, 3> world_position);

  float shade_strength() const { return shade_placement[3]; }
  bool reduced() const { return half.has_value(); }

  // Per-frame input, copied in by the session's render preparation.
  std::optional<wire::CloudDeckSpec> deck;
  std::optional<CloudWeather> weather;
  uint64_t seed = 0;
  uint8_t quality = 1;
  float seconds = 0;

  // For the world pass: the shade corner relative to the camera (x, z), one over its side, the
  // deck floor relative to the camera's height; and the shade strength.
  std::array<float, 4> shade_relative{0, 0, 1.0f / 4096.0f, 0};
  std::array<float, 4> shade_placement{0, 0, 0, 0};
  clouds::OccupancyPlan occupancy_plan{};
  static constexpr uint32_t kFirstOccupancySide = 32;
  uint32_t occupancy_width = kFirstOccupancySide, occupancy_height = kFirstOccupancySide;

  struct HalfTargets {
    uint32_t width = 0, height = 0;
    gpu::Texture colour, depth;
    gpu::TextureView colour_view, depth_view;
    gpu::BindGroup resolve;
  };
  std::optional<HalfTargets> half;

  std::shared_ptr<const CloudMap> map;
  uint32_t map_uploads = 0;
  std::shared_ptr<const std::vector<Star>> stars;
  std::array<int64_t, 3> world_position{};
  uint32_t star_entries = 0;
  bool prepared = false;
  clouds::Uniforms uniforms{};
  // Bumped whenever the occupancy texture or the reduced targets are made anew: what they held
  // is gone.
  uint32_t occupancy_made = 0, half_made = 0;
  // What each kept image was last drawn from (empty: never drawn).
  std::vector<uint32_t> shade_drawn, occupancy_drawn, camera_drawn, half_drawn;

  // GPU objects.
  gpu::Buffer uniform_buffer, star_bins, star_list;
  gpu::Texture map_cells, map_storm, shade_texture, occupancy;
  gpu::TextureView map_cells_view, map_storm_view, shade_view, occupancy_view;
  gpu::Sampler map_sampler, shade_sampler;
  gpu::BindGroupLayout bind_layout, deck_layout, resolve_layout;
  gpu::BindGroup group, deck_group;
  gpu::RenderPipeline occupancy_pipeline, shade_pipeline;
  // surface, float
  std::array<gpu::RenderPipeline, 2> deck_pipelines, sky_pipelines, sky_plain_pipelines, resolve_pipelines,
      resolve_plain_pipelines;

 private:
  void rebuild_deck_group(const gpu::Device& device);
  // Makes the occupancy texture at its present size, and the deck's group over it.
  void make_occupancy(const gpu::Device& device);
  // The inputs of the cloud field as bits: the deck, the weather, the grid and, only while the
  // deck moves or changes shape, the seconds.
  std::vector<uint32_t> field_inputs() const;
};

}  // namespace varnok::client::render
