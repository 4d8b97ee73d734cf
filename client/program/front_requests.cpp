#include "client/program/front_requests.h"

#include <algorithm>

#include "client/config/paths.h"
#include "client/install_root.h"
#include "client/net/session.h"
#include "server/net/impair.h"
#include "client/program/enter_world.h"
#include "client/program/frame_step.h"
#include "client/program/handler.h"
#include "client/program/hosting.h"
#include "client/program/run.h"
#include "core/identity/key.h"

namespace varnok::client::program {
namespace {

void show_failure(ClientHandler& handler, const std::string& name, const std::string& why) {
  if (front::FrontScreen* front = handler.front_screen()) front->notice = "could not open `" + name + "`: " + why;
}

}  // namespace

void open_world(ClientHandler& handler, const WorldList::Entry& entry, bool open_to_lan) {
  const auto* local = std::get_if<WorldList::Local>(&entry.kind);
  if (local == nullptr) {
    show_failure(handler, entry.name, "joining a server from the list is not available yet");
    return;
  }
  auto key = IdentityKey::load_or_create(handler.identity_key_path);
  if (!key.ok()) return show_failure(handler, entry.name, key.error().message());
  const config::Config& settings = handler.settings;
  IntegratedStart start;
  start.world_dir = local->path;
  start.mods_dir = config::resolve_path(settings.mods_path);
  start.data_dir = handler.data_dir;
  start.view_distance = std::clamp<uint8_t>(settings.view_distance, 1, 32);
  start.vertical_view_distance = std::clamp<uint8_t>(settings.vertical_view_distance, 1, 16);
  start.enabled_mods = handler.mod_list.enabled_names();
  start.host = key->player_uuid();
  start.open_to_lan = open_to_lan;
  auto server = start_integrated_server(start);
  if (!server.ok()) return show_failure(handler, entry.name, server.error().to_error().to_string());
  auto cache = cache::ContentCache::open(handler.data_dir / "content");
  if (!cache.ok()) return show_failure(handler, entry.name, cache.error().message());
  auto connected = net::connect_blocking(server->local_addr(), std::move(key).value(), settings.display_name,
                                         std::move(cache).value(), std::nullopt, impair::ImpairSettings{},
                                         [](net::SessionStart s) { net::run_session(std::move(s)); });
  // A failed connect drops the server handle here, which stops it and saves the world.
  if (!connected.ok()) return show_failure(handler, entry.name, connected.error().message());
  hosting(handler).server.emplace(std::move(server).value());
  enter_world(handler, std::move(connected).value());
  handler.current_world = entry.name;
  WorldList::Entry played = entry;
  played.mods = handler.mod_list.enabled_names();
  played.last_played = unix_time_now();
  handler.world_list.record(std::move(played));
  save_world_list(handler);
}

bool carry_out_front_request(ClientHandler& handler, front::FrontRequest request, bool open_to_lan) {
  switch (request.kind) {
    case front::FrontRequest::Kind::Quit:
      return false;
    case front::FrontRequest::Kind::Open:
      open_world(handler, request.entry, open_to_lan);
      return true;
    default:
      return true;
  }
}

}  // namespace varnok::client::program
