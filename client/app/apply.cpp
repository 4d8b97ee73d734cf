// The session's events applied to the App: the world mirror, the domain, the
// granted view and the connection.
#include <algorithm>
#include <set>

#include "client/app/app.h"
#include "core/log.h"

namespace varnok::client {

namespace {

constexpr const char* kTarget = "client::app";

}  // namespace

void App::on_chunk_data(Chunk chunk, wire::Rgb8 column_tint, std::optional<wire::ChunkFog> column_weather) {
  pending_domain.reset();
  const ChunkPos pos = chunk.pos();
  renderer_.set_column_tint(pos.x, pos.z, column_tint);
  renderer_.store_weather(pos.x, pos.z, std::move(column_weather));
  world.insert_chunk(std::move(chunk));
}

void App::on_chunk_summary(ChunkPos pos, HorizonTile tile) {
  pending_domain.reset();
  world.set_horizon_tile(pos, std::move(tile));
}

void App::on_chunk_light(ChunkPos pos, LightLayer layer) { world.set_light(pos, std::move(layer)); }

void App::on_chunk_fluid(ChunkPos pos, FluidLayer layer) { world.set_fluid(pos, std::move(layer)); }

void App::on_chunk_unload(ChunkPos pos) {
  horizon_parked.erase(pos);
  if (world.unload_chunk(pos)) renderer_.drop_chunk_mesh(shift_chunk(pos, origin_shift));
}

void App::on_block_changed(const wire::BlockChange& change) { (void)world.apply_block_change(change); }

void App::on_granted_view_distance(uint8_t horizontal, uint8_t vertical) {
  granted_view = ViewDistance{horizontal == 0 ? uint8_t{1} : std::min<uint8_t>(horizontal, 32),
                              vertical == 0 ? uint8_t{1} : std::min<uint8_t>(vertical, 16)};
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
  entities.entries.clear();
  particles.list.clear();
  bolts.clear();
  log::info(kTarget, "moved to another domain", {{"domain", domain}});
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
