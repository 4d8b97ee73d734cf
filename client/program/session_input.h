// Keys, mouse buttons and the wheel while a session is the screen: the window handler hands
// each such event here once the interface has seen it.
#pragma once

#include <SDL2/SDL_events.h>

namespace varnok::client::program {

class ClientHandler;

void on_session_input(ClientHandler& handler, const SDL_Event& event);

}  // namespace varnok::client::program
