// The world this client hosts in its own process: the integrated server and, while the world
// is open to the LAN, its announcer. Kept apart from the session object's headers, whose
// movement records share names with the server's.
#pragma once

#include <optional>

#include "server/announce/announcer.h"
#include "server/handle/handle.h"

namespace varnok::client::program {

class ClientHandler;

struct Hosting {
  std::optional<ServerHandle> server;
  std::optional<announce::Announcer> announcer;
};

// The handler's hosting record, made on first use.
Hosting& hosting(ClientHandler& handler);

}  // namespace varnok::client::program
