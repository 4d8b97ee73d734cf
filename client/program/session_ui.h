// The interface pass of a session frame: the in-game interface drawn over the world the frame
// already holds, then handed to the window.
#pragma once

#include "client/gpu/gpu.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::program {

class ClientHandler;

void run_session_ui(ClientHandler& handler, App& app, const gpu::TextureView& target);

}  // namespace varnok::client::program
