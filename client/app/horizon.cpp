// Far terrain once a frame: dirty horizon tiles are meshed, dropped or parked
// beyond the view, a few at a time so that a burst of summaries never stalls
// a frame.
#include <algorithm>

#include "client/app/app.h"
#include "client/mesher/horizon.h"

namespace varnok::client {

namespace {

constexpr std::size_t kTilesPerFrame = 16;
constexpr std::chrono::nanoseconds kHorizonBudget{500'000};
// Parked tiles are looked at again only when a view radius grows past this.
constexpr float kViewGrowth = 1.02f;

}  // namespace

std::vector<ChunkPos> Horizon::take_dirty(std::size_t n) {
  std::vector<ChunkPos> out;
  while (out.size() < n && !dirty.empty()) out.push_back(dirty.extract(dirty.begin()).value());
  return out;
}

bool Horizon::is_buried(ChunkPos pos) const {
  auto solid_tile = [&](ChunkPos p) {
    auto it = tiles.find(p);
    if (it == tiles.end()) return false;
    const std::span<const MaterialId> samples = it->second.samples();
    return std::find(samples.begin(), samples.end(), MaterialId{0}) == samples.end();
  };
  if (!solid_tile(pos)) return false;
  for (ChunkPos n : face_neighbours(pos)) {
    if (!solid_tile(n)) return false;
  }
  return true;
}

std::vector<MaterialId> ClientWorld::fluid_material_list() const {
  std::vector<MaterialId> out;
  for (MaterialId m : fluid_material) {
    if (m != 0) out.push_back(m);
  }
  return out;
}

void App::mesh_horizon() {
  if (fog_radii) {
    const auto [horizontal, vertical] = *fog_radii;
    if (horizontal > kViewGrowth * horizon_view.horizontal || camera_chunk != horizon_view.camera ||
        vertical > kViewGrowth * horizon_view.vertical) {
      horizon_view = HorizonView{horizontal, vertical, camera_chunk};
      std::set<ChunkPos> parked = std::move(horizon_parked);
      horizon_parked.clear();
      for (ChunkPos pos : parked) {
        if (!world.horizon.tiles.contains(pos)) continue;
        if (chunk_out_of_range(pos)) {
          horizon_parked.insert(pos);
        } else {
          world.horizon.dirty.insert(pos);
        }
      }
    }
  }

  const std::vector<ChunkPos> taken = world.horizon.take_dirty(kTilesPerFrame);
  const Clock::time_point start = clock();
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const ChunkPos pos = taken[i];
    const ChunkPos key = shift_chunk(pos, origin_shift);
    auto it = world.horizon.tiles.find(pos);
    if (it != world.horizon.tiles.end()) {
      const std::span<const MaterialId> samples = it->second.samples();
      const bool all_air = std::all_of(samples.begin(), samples.end(), [](MaterialId m) { return m == 0; });
      if (all_air || world.horizon.is_buried(pos)) {
        renderer_.drop_chunk_mesh(key);
      } else if (chunk_out_of_range(pos)) {
        renderer_.drop_chunk_mesh(key);
        horizon_parked.insert(pos);
      } else if (!renderer_.admits_mesh(key)) {
        // Beyond what the GPU share holds: offered again when the camera moves.
        renderer_.drop_chunk_mesh(key);
        gpu_parked.insert(pos);
      } else {
        renderer_.upload_chunk_mesh(key, mesher::mesh_horizon_tile(world, pos, it->second));
      }
    }
    // A clock that went backwards counts as no time spent.
    if (clock() - start >= kHorizonBudget) {
      world.horizon.dirty.insert(taken.begin() + static_cast<std::ptrdiff_t>(i) + 1, taken.end());
      break;
    }
  }
  collect_turned_away();
}

}  // namespace varnok::client
