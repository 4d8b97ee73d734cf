// Place fog: fog that belongs to chunk columns. The renderer keeps the columns it was told
// about and mirrors the 128 x 128 columns around the camera in the "place-fog" buffer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "client/gpu/gpu.h"

namespace varnok::client::render {

// Columns per side of the grid around the camera, and its vec4 entries (two per column).
inline constexpr uint32_t kFogGridSide = 128;
inline constexpr uint32_t kFogGridEntries = kFogGridSide * kFogGridSide * 2;

struct FogColumn {
  std::optional<int32_t> top;
  std::optional<int32_t> bottom;
  uint16_t visibility = 0;
  std::array<uint8_t, 3> colour{};
  friend bool operator==(const FogColumn&, const FogColumn&) = default;
};

struct PlaceFog {
  std::map<std::pair<int32_t, int32_t>, FogColumn> columns;
  std::vector<std::array<float, 4>> grid = std::vector<std::array<float, 4>>(kFogGridEntries);
  gpu::Buffer buffer;  // "place-fog"
  bool uploaded = false;
  std::array<int32_t, 3> camera_chunk{};
  bool dirty = false;
  bool inside_fluid = false;
};

}  // namespace varnok::client::render
