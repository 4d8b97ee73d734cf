// The client's start-up in its fixed order: settings, key bindings, data directory, crash log,
// identity, world list, mods, the first-run world entry, an optional direct start (the
// configured world hosted in-process, or a configured server), then the window loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/config/config.h"
#include "client/config/mod_selection.h"
#include "client/config/world_list.h"
#include "core/error.h"
#include "core/identity/uuid.h"
#include "server/handle/handle.h"

namespace varnok::client::program {

// Runs the client until its window loop ends; an error ends start-up (or the loop) with a
// chain of causes for the program to print.
Result<void> run();

using WorldOptions = std::vector<std::pair<std::string, std::string>>;

// What hosting a world in-process needs; the caller has clamped the distances.
struct IntegratedStart {
  std::filesystem::path world_dir;
  std::filesystem::path mods_dir;
  std::filesystem::path data_dir;
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  std::vector<std::string> enabled_mods;
  PlayerUuid host;  // the world's one operator
  bool open_to_lan = false;
  std::optional<uint64_t> seed;
  WorldOptions world_options;
};

// The start options: loopback with a port of the system's choosing and one player, or every
// IPv4 interface on 47811 and eight players when the world is opened to the LAN; the server
// keeps its certificate in the client's data directory.
ServerOptions integrated_server_options(const IntegratedStart& start);
Result<ServerHandle, StartError> start_integrated_server(const IntegratedStart& start);

// The entry a first start records for the configured world: named after the path's last
// component ("Singleplayer" without one), with the enabled mods and the time given.
WorldList::Entry first_run_entry(const std::filesystem::path& world_path, const ModList& mods, uint64_t now);

}  // namespace varnok::client::program
