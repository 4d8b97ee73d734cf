/*
 * Entering a world panics, a session frame does nothing and returns false, and leaving a world
 * changes nothing.
 */
#include "client/app/app.h"
#include "client/program/enter_world.h"
#include "client/program/frame_step.h"
#include "client/program/session_frame.h"
#include "core/panic.h"
namespace varnok::client::program {
void enter_world(ClientHandler&, net::NetHandle) { panic("not yet"); }
bool session_frame(ClientHandler&, App&) { return false; }
void leave_world(ClientHandler&, std::optional<std::string>) {}
}  // namespace varnok::client::program
