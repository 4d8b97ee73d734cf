// The interface's window input: SDL2 events fed into the UI context's input state (pointer in
// points, buttons, wheel, the keys the toolkit navigates and edits with, typed text), and the
// toolkit's wishes handed back to the window (cursor shape, text input on or off, clipboard).
#pragma once

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_mouse.h>

#include <array>

#include "client/ui/context.h"

struct SDL_Window;

namespace varnok::client::program {

class UiInput {
 public:
  UiInput() = default;
  UiInput(const UiInput&) = delete;
  UiInput& operator=(const UiInput&) = delete;
  ~UiInput();

  // Hands one event to the UI; true when the UI wants it for itself (the pointer is over an
  // interface window, or a text field has the keyboard). Window, focus and redraw events are
  // never consumed. `window_to_points` turns window coordinates into the UI's points.
  bool on_event(ui::UiContext& ui, const SDL_Event& event, float window_to_points);

  // After a UI pass: the cursor shape, typed text on while a field wants it, and the clipboard.
  void apply_platform_output(ui::UiContext& ui, SDL_Window* window);

  // The window lost the keyboard: every key and button counts as let go.
  void release_all(ui::UiContext& ui);

 private:
  int cursor_ = -2;
  std::array<SDL_Cursor*, ImGuiMouseCursor_COUNT> cursors_{};
  bool text_input_ = false;
};

}  // namespace varnok::client::program
