// The session's events applied to the App: the world mirror, the domain, the
// granted view and the connection.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>

#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";

// Chunks around the view that the mirror keeps beyond it, for a server whose
// view lags the player's moves by a little.
constexpr int64_t kMirrorMargin = 2;
// What the view may reach at most, where it is not known yet.
constexpr int64_t kFullHorizontal = 32;
constexpr int64_t kFullVertical = 16;
// Far terrain reaches this many views out, and this many layers above and
// below the player's.
constexpr int64_t kSummaryReach = 4;
constexpr int64_t kSummaryLayers = 4;

}  // namespace

bool App::beyond_mirror(ChunkPos pos, bool far) const {
  const ChunkPos centre = body ? body->chunk : shift_chunk(camera_chunk, {-origin_shift.x, -origin_shift.y, -origin_shift.z});
  const ViewDistance view = granted_view.value_or(requested_view);
  const int64_t horizontal = view.horizontal == 0 ? kFullHorizontal : view.horizontal;
  const int64_t vertical = view.vertical == 0 ? kFullVertical : view.vertical;
  const int64_t dx = std::abs(int64_t{pos.x} - centre.x);
  const int64_t dy = std::abs(int64_t{pos.y} - centre.y);
  const int64_t dz = std::abs(int64_t{pos.z} - centre.z);
  if (!far) return dx > horizontal + kMirrorMargin || dz > horizontal + kMirrorMargin || dy > vertical + kMirrorMargin;
  // Far terrain lies in a disc of four views around the centre (no farther
  // than the fog can be set) and a few layers deep: the horizon draws the
  // ground around the player's height, never the depths or the sky of a
  // tall view.
  const int64_t reach = std::min(kSummaryReach * horizontal, kFullHorizontal) + kMirrorMargin;
  if (dx > reach || dz > reach || dx * dx + dz * dz > reach * reach) return true;
  return dy > std::min(vertical, kSummaryLayers) + kMirrorMargin;
}

void App::keep_mirror_in_view() {
  const ChunkPos centre = body ? body->chunk : camera_chunk;
  const MirrorView now{centre, origin_shift, granted_view.value_or(requested_view)};
  if (mirror_view_ == now) return;
  mirror_view_ = now;
  // A held chunk keeps its layers: its mesh was built with them.
  // Chunks the view has left go with their meshes, whether or not the server says so.
  std::vector<ChunkPos> far_chunks;
  for (const auto& [pos, chunk] : world.chunks) {
    if (beyond_mirror(pos, false)) far_chunks.push_back(pos);
  }
  for (ChunkPos pos : far_chunks) {
    horizon_parked.erase(pos);
    if (world.unload_chunk(pos)) renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
  }
  auto gone = [&](ChunkPos pos) { return !world.holds(pos) && beyond_mirror(pos, false); };
  for (auto it = world.light.begin(); it != world.light.end();) it = gone(it->first) ? world.light.erase(it) : std::next(it);
  for (auto it = world.fluid.begin(); it != world.fluid.end();) it = gone(it->first) ? world.fluid.erase(it) : std::next(it);
  std::vector<ChunkPos> far_tiles;
  for (const auto& [pos, tile] : world.horizon.tiles) {
    if (beyond_mirror(pos, true)) far_tiles.push_back(pos);
  }
  for (ChunkPos pos : far_tiles) {
    renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
    horizon_parked.erase(pos);
    world.horizon.dirty.erase(pos);
    (void)world.drop_horizon_tile(pos);
  }
}

void App::refuse_far(std::string_view what) {
  if (mirror_refused++ == 0) {
    log::warn(kTarget, "the server sent world data far outside the view; the client does not keep it",
              {{"kind", std::string(what)}});
  }
}

void App::on_chunk_data(Chunk chunk, wire::Rgb8 column_tint, std::optional<wire::ChunkFog> column_weather) {
  pending_domain.reset();
  const ChunkPos pos = chunk.pos();
  if (beyond_mirror(pos, false)) return refuse_far("chunk");
  renderer_.set_column_tint(pos.x, pos.z, column_tint);
  renderer_.store_weather(pos.x, pos.z, std::move(column_weather));
  if (!world.insert_chunk(std::move(chunk)) && chunks_refused++ == 0) {
    log::warn(kTarget, "the server sent more chunks than the client holds for it; the client does not keep them");
    notify("some of the world will not be shown: " + net::content_total_text(world.total->limit()));
  }
}

void App::on_chunk_summary(ChunkPos pos, HorizonTile tile) {
  pending_domain.reset();
  if (beyond_mirror(pos, true)) return refuse_far("horizon");
  if (world.set_horizon_tile(pos, std::move(tile))) return;
  // Whatever stood there is out of date: the place shows nothing.
  on_chunk_unload(pos);
  if (tiles_refused++ == 0) {
    log::warn(kTarget, "the server sent more far terrain than the client holds for it; the client does not keep it");
    notify("some of the far terrain will not be shown: " + net::content_total_text(world.total->limit()));
  }
}

void App::refuse_layer() {
  if (layers_refused++ > 0) return;
  log::warn(kTarget, "the server sent more light and fluid than the client holds for it; the client does not keep it");
  notify("some of the world will not be shown: " + net::content_total_text(world.total->limit()));
}

void App::refuse_entities(std::size_t count) {
  if (count == 0 || entities_refused++ > 0) return;
  log::warn(kTarget, "the server sent more entities than the client holds for it; the client does not keep them",
            {{"refused", count}});
  notify("some entities will not be shown: " + net::content_total_text(world.total->limit()));
}

void App::on_chunk_light(ChunkPos pos, LightLayer layer) {
  if (!world.holds(pos) && beyond_mirror(pos, false)) return refuse_far("light");
  if (!world.set_light(pos, std::move(layer))) refuse_layer();
}

void App::on_chunk_fluid(ChunkPos pos, FluidLayer layer) {
  if (!world.holds(pos) && beyond_mirror(pos, false)) return refuse_far("fluid");
  if (!world.set_fluid(pos, std::move(layer))) refuse_layer();
}

void App::on_chunk_unload(ChunkPos pos) {
  horizon_parked.erase(pos);
  if (world.unload_chunk(pos)) renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
}

void App::on_block_changed(const wire::BlockChange& change) {
  const ChunkPos pos = ClientWorld::chunk_of_change(change);
  const bool held = world.holds(pos);
  (void)world.apply_block_change(change);
  if (!held || world.holds(pos)) return;
  // The edit grew the chunk past the total: it went, and its mesh goes too.
  renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
  if (edits_refused++ == 0) {
    log::warn(kTarget, "the server's edits grew the world past what the client holds for it; the client drops "
                       "the chunks they would grow");
    notify("some of the world will not be shown: " + net::content_total_text(world.total->limit()));
  }
}

void App::on_granted_view_distance(uint8_t horizontal, uint8_t vertical) {
  // Never more than the client asked for: what it holds of the world is
  // sized by the view it chose, not by what a server would send it.
  const auto cap = [](uint8_t value, uint8_t most, uint8_t asked) {
    if (value == 0) return uint8_t{1};
    return std::min<uint8_t>(value, asked == 0 ? most : std::min(most, asked));
  };
  granted_view = ViewDistance{cap(horizontal, 32, requested_view.horizontal), cap(vertical, 16, requested_view.vertical)};
  const std::pair<uint8_t, uint8_t> told{horizontal, vertical};
  if (grant_told == told) return;
  grant_told = told;
  if (horizontal != requested_view.horizontal) {
    log::info(kTarget, "the server capped the view distance",
              {{"asked", unsigned{requested_view.horizontal}}, {"granted", unsigned{horizontal}}});
  }
}

void App::on_fluid_table(std::vector<FluidTableEntry> fluids) {
  std::vector<MaterialOpacity> tints;
  tints.reserve(fluids.size());
  for (const FluidTableEntry& f : fluids) tints.push_back({f.material, f.opacity});
  renderer_.set_material_tints(std::move(tints));
  world.set_fluid_table(fluids);
}

void App::on_domain_changed(std::string domain) {
  pending_domain = domain;
  // The body keeps its place and tick; nothing predicted in the old domain
  // may be replayed in the new one.
  if (body) {
    body->body.vel = {};
    body->body.on_ground = false;
    body->displacement = {};
    body->step_offset = 0;
    body->step_offset_rate = 0;
    body->inputs.clear();
    body->states.clear();
    prediction.correction = {};
    prediction.report.reset();
  }
  footstep_distance = 0;
  // Far terrain is drawn in the same map as chunk meshes: the old domain's
  // horizon goes with its chunks, or it would stay drawn in the new one.
  std::set<ChunkPos> drawn;
  for (const auto& [pos, chunk] : world.chunks) drawn.insert(drawn.end(), pos);
  for (const auto& [pos, tile] : world.horizon.tiles) drawn.insert(pos);
  for (ChunkPos pos : drawn) renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
  horizon_parked.clear();
  world.clear();
  entities.clear();
  particles.list.clear();
  bolts.clear();
  // Said once a domain: a server moving the player to the same one again and
  // again is not written to the log each time.
  if (domain_told != domain) log::info(kTarget, "moved to another domain", {{"domain", domain}});
  domain_told = std::move(domain);
}

void App::on_connected(const std::string& address, const std::string& fingerprint, bool first_contact) {
  connection_label = address + " " + fingerprint.substr(0, 12);
  status = "connected to " + address;
  if (first_contact) {
    notify("first connection to " + address + ": pinned certificate " + fingerprint.substr(0, 16) + "\u2026");
  }
}

void App::on_disconnected(const std::string& reason, bool orderly) { notify("disconnected: " + reason, orderly); }

}  // namespace varnok::client
