// Entering a world: the parked renderer (rebuilt when the draw mode changed since it was
// built), the surface's present mode brought in line with the settings, and the session object
// made from the settings, the network session, the renderer and the player's bindings.
#pragma once

#include "client/net/handle.h"

namespace varnok::client::program {

class ClientHandler;

// Makes the new session the handler's screen. Never fails as a whole: a failed draw-mode
// switch or a trace file that cannot be opened is logged and the session starts all the same.
// The renderer must be parked (the window exists and no session holds it).
void enter_world(ClientHandler& handler, net::NetHandle session);

}  // namespace varnok::client::program
