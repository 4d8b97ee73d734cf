#include "client/program/enter_world.h"

#include "client/program/handler.h"
#include "core/log.h"

namespace varnok::client::program {

// Until the session object can take the window's renderer, a connection made for a world is
// closed again and the front screen says why.
void enter_world(ClientHandler& handler, net::NetHandle session) {
  (void)session;
  log::warn("client", "entering a world is not available in this build yet");
  if (front::FrontScreen* front = handler.front_screen()) front->notice = "entering a world is not available yet";
}

}  // namespace varnok::client::program
