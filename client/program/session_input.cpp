#include "client/program/session_input.h"

#include "client/program/handler.h"

namespace varnok::client::program {

void on_session_input(ClientHandler& handler, const SDL_Event& event) {
  // The movement keys, so that a session can be walked in before the full key handling.
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
  bool down = event.type == SDL_KEYDOWN;
  HeldKeys& held = handler.input.held;
  switch (event.key.keysym.scancode) {
    case SDL_SCANCODE_W: held.forward = down; break;
    case SDL_SCANCODE_S: held.back = down; break;
    case SDL_SCANCODE_A: held.left = down; break;
    case SDL_SCANCODE_D: held.right = down; break;
    case SDL_SCANCODE_SPACE: held.jump = down; break;
    case SDL_SCANCODE_LSHIFT: held.sneak = down; break;
    case SDL_SCANCODE_LCTRL: held.sprint = down; break;
    default: break;
  }
}

}  // namespace varnok::client::program
