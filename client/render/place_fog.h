// Place fog: fog that belongs to chunk columns. The renderer keeps the columns it was told
// about and mirrors the 128 x 128 columns around the camera in the "place-fog" buffer, two
// premultiplied vec4 a column, so that filtering between columns blends fog by its thickness.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "client/gpu/gpu.h"
#include "core/wire/session_records.h"

namespace varnok::client::render {

// Columns per side of the grid around the camera, and its vec4 entries (two per column).
inline constexpr uint32_t kFogGridSide = 128;
inline constexpr uint32_t kFogGridEntries = kFogGridSide * kFogGridSide * 2;

// A chunk column's fog as the server sends it with the chunk: colour (255 = 1.0), the distance
// in blocks over which it hides about 95% (0 counts as 1), and the heights above and below
// which it thins (absent: no such bound).
using FogColumn = wire::ChunkFog;

namespace place_fog {

// Blocks beyond the band over which fog thins by a factor of e (the shaders' FOG_FALLOFF).
inline constexpr float FALLOFF = 4.0f;
// Heights are clamped to this either way; an absent top or bottom counts as the limit.
inline constexpr float kHeightLimit = 8000.0f;

// The fog at one point, un-premultiplied.
struct Sample {
  std::array<float, 3> colour{1, 1, 1};
  float density = 0;
  float top = kHeightLimit;
  float bottom = -kHeightLimit;
};

// How much of what lies behind a path the fog hides, and the fog's colour.
struct Amount {
  float hidden = 0;
  std::array<float, 3> colour{1, 1, 1};
};

// The three vectors the frame record carries: `fog_here`, `fog_frame`, `fog_grid`.
struct Vectors {
  std::array<float, 4> here{1, 1, 1, 0};
  std::array<float, 4> frame{0, 0, kHeightLimit, 0};
  std::array<float, 4> grid{static_cast<float>(kFogGridSide), 0, 1, -kHeightLimit};
  friend bool operator==(const Vectors&, const Vectors&) = default;
};

// The grid at (u, v) blocks from its -x-z corner; column centres are the sample points and
// the edge repeats outward.
Sample sample(std::span<const std::array<float, 4>> grid, float u, float v);

// The fog over a straight path of `distance` blocks from height `eye` to height `point`, with
// the fog sampled at both ends: the density-weighted mean of the two, the height profile
// integrated exactly.
Amount amount(const Sample& here, const Sample& there, float eye, float point, float distance);

}  // namespace place_fog

struct PlaceFog {
  std::map<std::pair<int32_t, int32_t>, FogColumn> columns;
  std::vector<std::array<float, 4>> grid = std::vector<std::array<float, 4>>(kFogGridEntries);
  gpu::Buffer buffer;  // "place-fog"
  bool uploaded = false;
  std::array<int32_t, 3> camera_chunk{};
  bool dirty = false;
  bool inside_fluid = false;

  // Stores, replaces or (with none) removes a column; true when anything changed, which marks
  // the grid dirty.
  bool set_column(int32_t x, int32_t z, std::optional<FogColumn> column);
  // Refills the grid around the camera chunk from the columns.
  void rebuild(std::array<int32_t, 3> camera);
};

}  // namespace varnok::client::render
