#include "client/program/session_frame.h"

#include "client/program/frame_step.h"

namespace varnok::client::program {

bool session_frame(ClientHandler&, App&) { return false; }
void leave_world(ClientHandler&, std::optional<std::string>) {}

}  // namespace varnok::client::program
