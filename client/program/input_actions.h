// What keys, mouse buttons and the wheel do while a session runs: the binding
// word an input is looked up under, the engine's own actions, the menu and
// button rules, and grabbing and freeing the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/config/bindings.h"
#include "client/config/key_id.h"

struct SDL_Window;
union SDL_Event;

namespace varnok {
class SharedState;
}  // namespace varnok

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::program {

// The engine's physical key for a window-shell scancode; none for codes it has no name for.
std::optional<KeyId> key_from_scancode(int scancode);
// The shell's button number as a button: the side buttons are Back and Forward, any button
// past them Other with the shell's number.
ButtonId button_from_sdl(uint8_t button);

enum class Teleport : uint8_t { Far, Home };

// The movement keys held down.
struct HeldKeys {
  bool forward = false, back = false, left = false, right = false;
  bool jump = false, sneak = false, sprint = false;
  friend bool operator==(const HeldKeys&, const HeldKeys&) = default;
};

// What the window handler keeps of the input between frames; the frame step consumes the
// look delta and the pending teleport.
struct InputState {
  HeldKeys held;
  std::array<float, 2> look_delta{};
  bool cursor_grabbed = false;
  bool dig_held = false;
  std::optional<Teleport> pending_teleport;
};

// The two ways a window can hold the cursor, and the pointer's visibility.
class CursorWindow {
 public:
  virtual ~CursorWindow() = default;
  // Pointer locked in place, motion reported relative. False when refused.
  virtual bool lock_cursor() = 0;
  // Pointer kept inside the window. False when refused.
  virtual bool confine_cursor() = 0;
  virtual void free_cursor() = 0;
  virtual void show_pointer(bool shown) = 0;
};

// Locking is the shell's relative mouse mode, confining its window grab.
class SdlCursorWindow final : public CursorWindow {
 public:
  explicit SdlCursorWindow(SDL_Window* window) : window_(window) {}
  bool lock_cursor() override;
  bool confine_cursor() override;
  void free_cursor() override;
  void show_pointer(bool shown) override;

 private:
  SDL_Window* window_;
};

// Grab: lock, else confine; the pointer is hidden exactly while grabbed. Release frees the
// cursor and shows the pointer. Answers whether the cursor is now grabbed.
bool set_cursor_grab(CursorWindow& window, bool grab);
// Releasing first drops the held keys, the look delta and a held dig (ending the session's
// held action); then `set_cursor_grab`, whose answer goes into `input.cursor_grabbed`.
void apply_cursor_grab(CursorWindow& window, bool grab, App& session, InputState& input);

// Everything an input reaches while a session is the screen.
struct ActionTarget {
  App& session;
  InputState& input;
  CursorWindow& window;
  // The integrated server's shared state while a local world is hosted.
  SharedState* server = nullptr;
};

// A key pressed (platform repeats included) or released; an unnamed key is ignored.
void key_input(ActionTarget& target, std::optional<KeyId> key, bool pressed);
void button_input(ActionTarget& target, ButtonId button, bool pressed);
// Only the vertical step counts: below zero the next slot, else the one before.
void wheel_input(ActionTarget& target, float vertical);
// A shell event while a session is the screen: keys (repeats as presses), mouse buttons and
// the wheel go to the three above; any other event is not for here.
void session_event(ActionTarget& target, const SDL_Event& event);

}  // namespace varnok::client::program
