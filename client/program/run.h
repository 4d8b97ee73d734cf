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
#include "client/program/open_world.h"
#include "server/handle/handle.h"

namespace varnok::client::program {

// Runs the client until its window loop ends; an error ends start-up (or the loop) with a
// chain of causes for the program to print.
Result<void> run();

// The start options: loopback with a port of the system's choosing and one player, or every
// IPv4 interface on the LAN port (47811) and eight players when the world is opened to the LAN; the server
// keeps its certificate in the client's data directory.
ServerOptions integrated_server_options(const IntegratedStart& start);
Result<ServerHandle, StartError> start_integrated_server(const IntegratedStart& start);

// The entry a first start records for the configured world: named after the path's last
// component ("Singleplayer" without one), with the enabled mods and the time given. The path
// (relative to the working directory in the settings) is recorded absolute, since a relative
// path in the list is taken under the data directory.
WorldList::Entry first_run_entry(const std::filesystem::path& world_path, const ModList& mods, uint64_t now);

// A first start (no world list at `list_path` yet) lists the configured world when that
// directory exists, and writes the list; a failed write is logged. True when it listed it.
bool list_first_world(WorldList& worlds, const std::filesystem::path& list_path,
                      const std::filesystem::path& world_path, const ModList& mods);

}  // namespace varnok::client::program
