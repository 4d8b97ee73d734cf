/*
 * Translates between SDL2 and Dear ImGui in both directions. Events are written straight into the
 * ImGuiIO state, which the next interface pass reads, and the answer to the caller comes from the
 * capture flags ImGui worked out in its latest pass. After a pass the wishes ImGui left behind are
 * compared with what was last applied, so SDL is called only when something changed.
 */
#include "client/program/ui_input.h"

#include <SDL2/SDL.h>

#include <array>

namespace varnok::client::program {
namespace {

// The toolkit's own keys: what its text fields and navigation read.
int toolkit_key(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_TAB: return ImGuiKey_Tab;
    case SDL_SCANCODE_LEFT: return ImGuiKey_LeftArrow;
    case SDL_SCANCODE_RIGHT: return ImGuiKey_RightArrow;
    case SDL_SCANCODE_UP: return ImGuiKey_UpArrow;
    case SDL_SCANCODE_DOWN: return ImGuiKey_DownArrow;
    case SDL_SCANCODE_PAGEUP: return ImGuiKey_PageUp;
    case SDL_SCANCODE_PAGEDOWN: return ImGuiKey_PageDown;
    case SDL_SCANCODE_HOME: return ImGuiKey_Home;
    case SDL_SCANCODE_END: return ImGuiKey_End;
    case SDL_SCANCODE_INSERT: return ImGuiKey_Insert;
    case SDL_SCANCODE_DELETE: return ImGuiKey_Delete;
    case SDL_SCANCODE_BACKSPACE: return ImGuiKey_Backspace;
    case SDL_SCANCODE_SPACE: return ImGuiKey_Space;
    case SDL_SCANCODE_RETURN: return ImGuiKey_Enter;
    case SDL_SCANCODE_ESCAPE: return ImGuiKey_Escape;
    case SDL_SCANCODE_KP_ENTER: return ImGuiKey_KeyPadEnter;
    // Of the letters only those of the editing chords are needed: select all, copy, paste, cut,
    // redo and undo. Typed letters arrive as text events instead.
    case SDL_SCANCODE_A: return ImGuiKey_A;
    case SDL_SCANCODE_C: return ImGuiKey_C;
    case SDL_SCANCODE_V: return ImGuiKey_V;
    case SDL_SCANCODE_X: return ImGuiKey_X;
    case SDL_SCANCODE_Y: return ImGuiKey_Y;
    case SDL_SCANCODE_Z: return ImGuiKey_Z;
    // The caller must test for -1 before indexing with the result.
    default: return -1;
  }
}

// ImGui orders the buttons left, right, middle, while SDL has the middle one second, so taking 1
// from the SDL number would swap right and middle.
int mouse_index(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// ImGui reads the returned pointer after this function has ended, so the text lives in a static
// string and holds until the next call. SDL's own buffer belongs to the caller and is freed once
// copied. A null result becomes an empty string.
const char* get_clipboard(void*) {
  static std::string held;
  char* text = SDL_GetClipboardText();
  held = text ? text : "";
  SDL_free(text);
  return held.c_str();
}

void set_clipboard(void*, const char* text) { SDL_SetClipboardText(text); }

}  // namespace

bool UiInput::on_event(ui::UiContext& ui, const SDL_Event& event, float window_to_points) {
  ImGuiIO& io = ui.io();
  // The hooks belong to the context, so they are set at its first event and again if something
  // else has taken the place.
  if (!io.GetClipboardTextFn || io.GetClipboardTextFn != get_clipboard) {
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
  }
  switch (event.type) {
    case SDL_MOUSEMOTION:
      // With a factor of 0.5, window position 800, 600 becomes 400, 300 in points.
      io.MousePos = ImVec2(static_cast<float>(event.motion.x) * window_to_points,
                           static_cast<float>(event.motion.y) * window_to_points);
      return io.WantCaptureMouse;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int index = mouse_index(event.button.button);
      // A button without an index changes no state, yet the pointer position below is still
      // updated.
      if (index >= 0) io.MouseDown[index] = event.type == SDL_MOUSEBUTTONDOWN;
      io.MousePos = ImVec2(static_cast<float>(event.button.x) * window_to_points,
                           static_cast<float>(event.button.y) * window_to_points);
      return io.WantCaptureMouse;
    }
    case SDL_MOUSEWHEEL:
      // Wheel steps add up, as several events can arrive between two passes; ImGui clears the sums
      // when a frame ends.
      io.MouseWheel += event.wheel.preciseY;
      io.MouseWheelH += event.wheel.preciseX;
      return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      bool down = event.type == SDL_KEYDOWN;
      int key = toolkit_key(event.key.keysym.scancode);
      if (key >= 0) io.KeysDown[key] = down;
      // The modifiers as they were at this key, not as they are now: a chord whose keys all
      // arrived together has let go of ctrl by the time it is handled.
      const auto mods = static_cast<SDL_Keymod>(event.key.keysym.mod);
      io.KeyCtrl = (mods & KMOD_CTRL) != 0;
      io.KeyShift = (mods & KMOD_SHIFT) != 0;
      io.KeyAlt = (mods & KMOD_ALT) != 0;
      io.KeySuper = (mods & KMOD_GUI) != 0;
      return io.WantCaptureKeyboard;
    }
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(event.text.text);
      return io.WantCaptureKeyboard;
    case SDL_WINDOWEVENT:
      // ImGui takes this position as having no mouse, so nothing stays highlighted once the
      // pointer is outside.
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) release_all(ui);
      return false;
    default:
      return false;
  }
}

// The cursors are owned here, which is why the class can't be copied: a copy would free them a
// second time. Slots never used are null.
UiInput::~UiInput() {
  for (SDL_Cursor* cursor : cursors_) {
    if (cursor) SDL_FreeCursor(cursor);
  }
}

void UiInput::release_all(ui::UiContext& ui) {
  ImGuiIO& io = ui.io();
  for (bool& key : io.KeysDown) key = false;
  for (bool& button : io.MouseDown) button = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void UiInput::apply_platform_output(ui::UiContext& ui, SDL_Window* window) {
  ImGuiIO& io = ui.io();
  if (io.WantTextInput != text_input_) {
    text_input_ = io.WantTextInput;
    if (text_input_) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
  // GetMouseCursor reads the current context and may not be called without one.
  int wanted = ImGui::GetCurrentContext() != nullptr ? ImGui::GetMouseCursor() : ImGuiMouseCursor_Arrow;
  // cursor_ starts at -2, which is no ImGui cursor (None is -1), so the first pass with a window
  // gets past this test.
  if (wanted == cursor_ || window == nullptr) return;
  cursor_ = wanted;
  SDL_SystemCursor shape = SDL_SYSTEM_CURSOR_ARROW;
  switch (wanted) {
    case ImGuiMouseCursor_TextInput: shape = SDL_SYSTEM_CURSOR_IBEAM; break;
    case ImGuiMouseCursor_ResizeAll: shape = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case ImGuiMouseCursor_ResizeNS: shape = SDL_SYSTEM_CURSOR_SIZENS; break;
    case ImGuiMouseCursor_ResizeEW: shape = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case ImGuiMouseCursor_ResizeNESW: shape = SDL_SYSTEM_CURSOR_SIZENESW; break;
    case ImGuiMouseCursor_ResizeNWSE: shape = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    case ImGuiMouseCursor_Hand: shape = SDL_SYSTEM_CURSOR_HAND; break;
    case ImGuiMouseCursor_NotAllowed: shape = SDL_SYSTEM_CURSOR_NO; break;
    default: break;
  }
  // ImGuiMouseCursor_None has no slot, and the shape already showing stays.
  if (wanted < 0 || wanted >= ImGuiMouseCursor_COUNT) return;
  // Each shape is created when first wanted and then kept. If creation fails the slot stays null
  // and the present cursor remains.
  if (!cursors_[wanted]) cursors_[wanted] = SDL_CreateSystemCursor(shape);
  if (cursors_[wanted]) SDL_SetCursor(cursors_[wanted]);
}

}  // namespace varnok::client::program
