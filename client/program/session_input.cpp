/*
 * Passes a window event to the running session, and drops it when there is no session or no window
 * left to act on.
 */
#include "client/program/session_input.h"

#include "client/program/handler.h"

namespace varnok::client::program {

void on_session_input(ClientHandler& handler, const SDL_Event& event) {
  App* app = handler.session();
  if (app == nullptr || !handler.has_window()) return;
  SdlCursorWindow window(handler.graphics()->window);
  // The last member is null unless the world is hosted in-process.
  ActionTarget target{*app, handler.input, window,
                      handler.hosting.server ? handler.hosting.server->shared().get() : nullptr};
  session_event(target, event);
}

}  // namespace varnok::client::program
