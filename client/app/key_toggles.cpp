// The session's view and debug toggles that the key actions call.
#include <algorithm>
#include <cmath>

#include "client/app/app.h"
#include "core/cells.h"

namespace varnok::client {

void App::nudge_sky_time(float delta) {
  // Without this ability neither the flag nor the local time of day changes.
  if (!prediction.abilities.wind_sky) return;
  prediction.sky_wound = true;
  weather.day_fraction = wrap_day_fraction(weather.day_fraction + delta);
}

std::vector<std::pair<BlockPos, MaterialId>> App::material_row() {
  std::vector<std::pair<BlockPos, MaterialId>> row;
  const std::optional<std::array<int32_t, 3>> cell = dig_target();
  if (!cell) return row;
  // Rounds down, so cell -1 lies in block -1, where plain division would give 0.
  BlockPos at{floor_div((*cell)[0], kBlockCells), floor_div((*cell)[1], kBlockCells),
              floor_div((*cell)[2], kBlockCells)};
  for (const auto& [id, name] : tables.names) {
    // Skipped ids do not advance x, so the row starts at the targeted block and has no gaps.
    if (id <= 1) continue;
    row.emplace_back(at, id);
    ++at.x;
  }
  return row;
}

}  // namespace varnok::client
