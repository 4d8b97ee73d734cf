// Opening a world from the world list: hosting a local one in this process
// (announced on the LAN when asked) or resolving a remote one, connecting,
// entering the session, and recording the world. A failure leaves no server,
// announcer or session behind and becomes the front screen's status line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/cache/content_cache.h"
#include "client/config/config.h"
#include "client/config/mod_selection.h"
#include "client/config/world_list.h"
#include "client/net/handle.h"
#include "core/identity/key.h"
#include "core/net/socket_addr.h"
#include "server/announce/announcer.h"
#include "server/handle/handle.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::program {

using WorldOptions = std::vector<std::pair<std::string, std::string>>;

// A world opened to the LAN listens here, so others can type it.
inline constexpr uint16_t kLanPort = 47811;

// What hosting a world in-process needs; the caller has clamped the distances.
struct IntegratedStart {
  std::filesystem::path world_dir;
  std::filesystem::path mods_dir;
  std::filesystem::path data_dir;
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  std::vector<std::string> enabled_mods;
  PlayerUuid host;
  bool open_to_lan = false;
  // The port a world opened to the LAN listens on.
  uint16_t lan_port = kLanPort;
  std::optional<uint64_t> seed;
  WorldOptions world_options;
};

using ServerStarter = std::function<Result<ServerHandle, StartError>(const IntegratedStart&)>;
// Connects and starts the session task; known hosts only for remote worlds.
using Connector = std::function<Result<net::NetHandle, net::NetError>(
    const varnok::net::SocketAddr&, IdentityKey, std::string display_name, cache::ContentCache,
    const std::optional<std::filesystem::path>& known_hosts)>;

// "host:port" through the system resolver (host a name or an address, "[v6]" bracketed);
// an IPv4 answer before an IPv6 one, or the failure text shown on the status line.
Result<varnok::net::SocketAddr, std::string> resolve_address(const std::string& text);
using Resolver = std::function<Result<varnok::net::SocketAddr, std::string>(const std::string&)>;

// The real connection: `connect_blocking` with the network session and no impairment.
Result<net::NetHandle, net::NetError> connect_session(const varnok::net::SocketAddr& address, IdentityKey key,
                                                      std::string display_name, cache::ContentCache cache,
                                                      const std::optional<std::filesystem::path>& known_hosts);

// The part of the window handler that opening, hosting and leaving a world read and write.
struct WorldHost {
  std::filesystem::path data_dir;
  std::filesystem::path identity_path;
  ModList mods;
  WorldList worlds;
  std::optional<ServerHandle> server;
  std::optional<announce::Announcer> announcer;
  std::optional<std::string> current_world;
  // Where a world opened to the LAN is announced.
  std::vector<varnok::net::SocketAddr> lan_targets{announce::broadcast_target()};
  // The address the LAN address probe routes towards; nothing is sent to it.
  varnok::net::SocketAddr lan_probe = *varnok::net::SocketAddr::parse("192.168.1.1:80");
  // Where a world opened to the LAN listens; 0 lets the system choose (tests, which must not
  // depend on 47811 being free).
  uint16_t lan_port = kLanPort;
  ServerStarter start_server;
  Connector connect = connect_session;
  // How a server's "host:port" is looked up, by Play and by Forget.
  Resolver resolve = resolve_address;
  // Forgetting a server's pins, which looks its name up, runs away from the frame; opening a
  // server waits for it, so no connection meets a pin the player has forgotten, and the last
  // holder of it waits for it as it goes.
  std::shared_future<void> forgetting;
};

// What the window handler does around opening: `enter` builds the session from the live
// connection, makes it the screen and grabs the cursor, answering the session, or null when
// the window has gone (the session is then dropped); `fail` puts a line about the named world
// on the front screen.
struct OpenHooks {
  std::function<App*(net::NetHandle)> enter;
  std::function<void(const std::string& world, std::string line)> fail;
  // Writes the world list the handler's way (a failure kept to be tried again); without it
  // `save_world_list` below.
  std::function<void()> save_list;
  // The world list gained entries the front screen did not make: it shows the list again, with
  // the named one selected.
  std::function<void(const std::string& select)> relisted;
  // Puts a line about the named world on the front screen that is news, not a failure.
  std::function<void(const std::string& world, std::string line)> tell;
};

// The local IPv4 address that routes towards `towards`, found by connecting a UDP socket
// (which sends nothing), with the port the world listens on: "{ip}:{port}". None when any step
// fails.
std::optional<std::string> probe_lan_address(const varnok::net::SocketAddr& towards, uint16_t port);

// Opens the entry; success and failure show in the host and through the hooks.
void open_world(WorldHost& host, const config::Config& settings, const WorldList::Entry& entry, bool open_to_lan,
                std::optional<uint64_t> seed, const WorldOptions& world_options, const OpenHooks& hooks);

// What the player hosting a world has to know of its mods before playing it, as notices: each
// mod its server disabled and why, each enabled id it found no mod for.
void notify_mod_trouble(App& session, const ModList::Hosted& hosted);
// Said in the window when a hosted world opens with no mods at all.
inline constexpr std::string_view kNoModsNotice =
    "no mods loaded: this world has no terrain, blocks or tools. Leave it and switch its mods on in the Mods tab";

// Leaving a hosted world: the announcer stops first, so no beacon names a world that is
// going away, then the server shuts down (saving the world). False when the shutdown was not
// clean.
bool stop_hosting(WorldHost& host);

// Writes the world list to "worlds.toml" in the data directory; a failure is logged.
void save_world_list(const WorldHost& host);
// Through the hooks' `save_list` when they have one.
void save_world_list(const WorldHost& host, const OpenHooks& hooks);

}  // namespace varnok::client::program
