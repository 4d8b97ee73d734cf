/*
 * Carries the client from its settings files to the event loop, and returns the first error that
 * stops it on the way. `run` takes the steps in order: settings, data directory, identity, world
 * list, then an optional session, the window system and the loop. A direct start may also host the
 * world in this process and connect to it over loopback. The server and session are held in locals
 * until the window system is up, then moved into the handler, which owns them while the loop runs.
 * The remaining functions turn settings into server options and world list entries.
 */
#include "client/program/run.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <system_error>

#include "client/cache/content_cache.h"
#include "client/config/bindings.h"
#include "client/config/paths.h"
#include "client/crash_log.h"
#include "client/install_root.h"
#include "client/net/handle.h"
#include "client/net/session.h"
#include "client/program/handler.h"
#include "core/identity/key.h"
#include "core/log.h"
#include "core/text.h"

namespace varnok::client::program {
namespace {

constexpr std::string_view kTarget = "client";

// Zero is raised to 1 and larger values are cut to `most`: with `most` 32, 0 gives 1 and 40 gives
// 32.
uint8_t clamp_distance(uint8_t value, uint8_t most) { return std::clamp<uint8_t>(value, 1, most); }

// Whether `driver` is one of the comma-separated names in `requested` (SDL_VIDEODRIVER).
bool driver_requested(std::string_view driver, const char* requested) {
  // No hint set means nothing was asked for by name.
  if (requested == nullptr) return false;
  std::string_view names(requested);
  while (!names.empty()) {
    size_t comma = names.find(',');
    // With no comma left, `substr` takes the whole rest, so the last name is compared too. For
    // "x11,Dummy" the passes compare "x11" and then "Dummy", which matches `dummy` because case is
    // ignored. Spaces are not trimmed.
    if (SDL_strcasecmp(std::string(names.substr(0, comma)).c_str(), std::string(driver).c_str()) == 0) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

// The window system, on a driver that shows windows. Without a display SDL falls back to
// drivers that draw nowhere; a client started there would run with no window for ever, so
// those are taken only when SDL_VIDEODRIVER names them (the tests and benchmarks do).
Result<void> start_window_system() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return Error("could not start the window system", Error(SDL_GetError()));
  }
  // SDL returns null when no driver is current, and a string_view must not be built from null.
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  bool draws_nowhere = driver == "offscreen" || driver == "dummy" || driver == "evdev";
  // SDL_VIDEODRIVER=dummy passes here, so a failure to make a window under it shows up later, from
  // the event loop.
  if (draws_nowhere && !driver_requested(driver, SDL_GetHint(SDL_HINT_VIDEODRIVER))) {
    // Undoes the successful init above, so a refused start leaves the video subsystem as it was
    // found.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return Error("could not start the window system",
                 Error("no display to show a window on (DISPLAY and WAYLAND_DISPLAY name none that answers)"));
  }
  return {};
}

}  // namespace

ServerOptions integrated_server_options(const IntegratedStart& start) {
  ServerOptions options;
  options.seed = start.seed;
  options.world_path = start.world_dir;
  // The hosting player is the one operator, named by the hex form of the player's uuid.
  options.operators = {start.host.to_hex()};
  options.world_options = start.world_options;
  options.cert_dir = start.data_dir;
  options.mods_path = start.mods_dir;
  options.enabled_mods = start.enabled_mods;
  options.rcon = std::nullopt;
  // Port 0 lets the system pick a free port, so the real address has to be read from the running
  // server, as `run` does with `local_addr`. Open to the LAN, it listens on every IPv4 interface
  // at the port the caller gave.
  options.bind_addr = start.open_to_lan ? varnok::net::SocketAddr::v4({0, 0, 0, 0}, start.lan_port)
                                        : varnok::net::SocketAddr::v4({127, 0, 0, 1}, 0);
  options.max_players = start.open_to_lan ? 8 : 1;
  options.view_distance = start.view_distance;
  options.vertical_view_distance = start.vertical_view_distance;
  return options;
}

Result<ServerHandle, StartError> start_integrated_server(const IntegratedStart& start) {
  return ServerHandle::start(integrated_server_options(start));
}

WorldList::Entry first_run_entry(const std::filesystem::path& world_path, const ModList& mods, uint64_t now) {
  // The last normal component: "saves/alpha/" names alpha; "." and ".." name nothing.
  std::filesystem::path last = world_path.filename();
  // A trailing slash makes `filename` empty, so the name is taken from the parent path instead.
  if (last.empty()) last = world_path.parent_path().filename();
  if (last == "." || last == "..") last.clear();
  WorldList::Entry entry;
  // A path such as "." or "/" leaves no name and gets the fixed one.
  entry.name = last.empty() ? std::string("Singleplayer") : utf8_lossy(last.string());
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(world_path, ec);
  // Stored absolute, so the entry does not depend on the directory the client is next started in.
  // If that cannot be worked out, the path is kept as configured.
  entry.kind = WorldList::Local{ec ? world_path : absolute.lexically_normal()};
  entry.mods = mods.enabled_names();
  entry.last_played = now;
  return entry;
}

bool list_first_world(WorldList& worlds, const std::filesystem::path& list_path,
                      const std::filesystem::path& world_path, const ModList& mods) {
  std::error_code ec;
  bool list_exists = std::filesystem::symlink_status(list_path, ec).type() != std::filesystem::file_type::not_found;
  // A list that exists but failed to load reaches here as an empty `worlds`; returning now keeps
  // it from being saved over that file.
  if (list_exists && !ec) return false;
  if (!std::filesystem::is_directory(world_path, ec)) return false;
  worlds.record(first_run_entry(world_path, mods, unix_time_now()));
  // A failed save is only logged: the entry is still in `worlds` for this run, and the result is
  // still true.
  if (auto saved = worlds.save(list_path); !saved.ok()) log::warn_chain(kTarget, "", saved.error());
  return true;
}

Result<void> run() {
  // 1, 2: the settings and the player's key bindings.
  auto settings = config::load_config(config::settings_path("client.toml"));
  if (!settings.ok()) return settings.error().to_error();
  config::Config config = std::move(settings).value();
  auto bindings = Bindings::load(config::settings_path("bindings.toml"));
  if (!bindings.ok()) return bindings.error().to_error();

  // 3 to 5: the data directory.
  std::filesystem::path data_dir = config.data_path.value_or(config::data_dir());
  if (auto carried = config::carry_old_data_dir(data_dir)) {
    log::info(kTarget, "carried the data directory across from the old name",
              {{"from", carried->string()}, {"to", data_dir.string()}});
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    return Error("could not create the data directory `" + data_dir.string() + "`", Error(ec.message()));
  }

  // 6: from here on a panic leaves a report in crash.log.
  install_crash_log(data_dir);

  // 7: the player's identity.
  auto key = IdentityKey::load_or_create(data_dir / "identity.key");
  if (!key.ok()) return key.error().to_error();
  // Taken now because the key itself is moved into the connection on a direct start.
  PlayerUuid uuid = key->player_uuid();
  log::info(kTarget, "identity ready", {{"uuid", uuid.short_form()}});

  // 8, 9: the world list and the mods.
  std::filesystem::path list_path = data_dir / "worlds.toml";
  WorldList worlds;
  if (auto loaded = WorldList::load(list_path); loaded.ok()) {
    worlds = std::move(loaded).value();
  } else {
    // An unreadable list does not stop the client; it goes on with an empty one.
    log::warn_chain(kTarget, "", loaded.error());
  }
  std::filesystem::path mods_dir = config::resolve_path(config.mods_path);
  ModList mods = ModSelection::load(mods_dir, data_dir / "mods.toml");

  // 10: a first start lists the configured world when it exists.
  list_first_world(worlds, list_path, config.world_path, mods);

  // 11: a direct start connects before the window exists.
  std::optional<ServerHandle> server;
  std::optional<net::NetHandle> session;
  if (!config.menu) {
    std::optional<varnok::net::SocketAddr> target = config.server.address;
    if (!config.server.named.empty()) {
      auto resolved = resolve_address(config.server.named);
      if (!resolved.ok()) return Error("could not reach the configured server", Error(resolved.error()));
      target = resolved.value();
    }
    if (config.server.is_embedded()) {
      IntegratedStart start;
      start.world_dir = config.world_path;
      start.mods_dir = mods_dir;
      start.data_dir = data_dir;
      // The server gets at most 32 across and 16 up and down, whatever the settings say; `config`
      // keeps its own values.
      start.view_distance = clamp_distance(config.view_distance, 32);
      start.vertical_view_distance = clamp_distance(config.vertical_view_distance, 16);
      start.enabled_mods = mods.enabled_names();
      start.host = uuid;
      auto started = start_integrated_server(start);
      if (!started.ok()) return started.error().to_error();
      server.emplace(std::move(started).value());
      // Kept with the mod list so the client can name the mods this world could not use. For
      // "worlds/flat" the world is called "flat".
      mods.hosted = ModList::Hosted{config.world_path.filename().string(), server->disabled_mods(),
                                    server->unknown_mods()};
      // Replaces any configured address with the port the server really got.
      target = server->local_addr();
      log::info(kTarget, "embedded server listening", {{"addr", target->to_string()}});
    }
    // Leaving early from here drops `server`, which stops it and saves the world.
    auto cache = cache::ContentCache::open(data_dir / "content");
    if (!cache.ok()) return cache.error().to_error();
    std::optional<std::filesystem::path> known_hosts;
    // Stays empty for the embedded server, so a known-hosts path is passed only when connecting
    // elsewhere.
    if (!config.server.is_embedded()) known_hosts = data_dir / "known-hosts";
    auto connected = net::connect_blocking(*target, std::move(key).value(), config.display_name,
                                           std::move(cache).value(), known_hosts, impair::ImpairSettings{},
                                           [](net::SessionStart start) { net::run_session(std::move(start)); });
    if (!connected.ok()) return connected.error().to_error();
    session.emplace(std::move(connected).value());
  }

  // 12: the window shell.
  // Once per process; it stays up until the process ends, as the GL context does (see the
  // window's graphics).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (auto started = start_window_system(); !started.ok()) return std::move(started).error();

  // 13, 14: the handler owns everything from here; dropping it stops a hosted world.
  Result<void> outcome;
  {
    ClientHandler handler;
    // `config` is moved from here on; later code has to read `handler.settings`.
    handler.settings = std::move(config);
    handler.user_bindings = std::move(bindings).value();
    handler.hosting.worlds = std::move(worlds);
    handler.hosting.mods = std::move(mods);
    handler.hosting.data_dir = data_dir;
    handler.hosting.identity_path = data_dir / "identity.key";
    if (session) handler.pending_session.emplace(std::move(*session));
    if (server) handler.hosting.server.emplace(std::move(*server));
    // Set last, so the time spent starting up is not counted into the first frame.
    handler.last_frame_at = std::chrono::steady_clock::now();
    run_event_loop(handler);
    // Copied out before the handler is destroyed at the end of this block, which happens before
    // `run` returns.
    if (handler.start_error) outcome = std::move(*handler.start_error);
  }
  return outcome;
}

}  // namespace varnok::client::program
