// A renderer that only records what the session asked of it.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "client/app/render_port.h"

namespace varnok::client::testing {

struct ColumnTint {
  int32_t x = 0;
  int32_t z = 0;
  wire::Rgb8 tint{};
  friend bool operator==(const ColumnTint&, const ColumnTint&) = default;
};

struct ColumnWeather {
  int32_t x = 0;
  int32_t z = 0;
  std::optional<wire::ChunkFog> record;
  friend bool operator==(const ColumnWeather&, const ColumnWeather&) = default;
};

class FakeRenderer final : public RendererPort {
 public:
  void drop_chunk_mesh(ChunkPos pos) override { dropped.push_back(pos); }
  void set_column_tint(int32_t x, int32_t z, wire::Rgb8 tint) override { tints.push_back({x, z, tint}); }
  void set_material_tints(std::vector<MaterialOpacity> t) override { material_tints.push_back(std::move(t)); }
  void store_weather(int32_t x, int32_t z, std::optional<wire::ChunkFog> record) override {
    weather.push_back({x, z, std::move(record)});
  }

  std::vector<ChunkPos> dropped;
  std::vector<ColumnTint> tints;
  std::vector<std::vector<MaterialOpacity>> material_tints;
  std::vector<ColumnWeather> weather;
};

}  // namespace varnok::client::testing
