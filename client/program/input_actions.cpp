/*
 * Turns SDL events into session changes. Events are sorted into keys, buttons and the wheel; a key
 * or button becomes a Binding, the session's key table gives an action id for it, and that id
 * picks the effect. A rebind capture is served before that lookup, and an open chat blocks every
 * key action but the menu. Key actions the engine does not handle go out through send_action.
 * Cursor grabbing is shared by all paths, and freeing the cursor also drops held input, so no key
 * stays down behind a menu.
 */
#include "client/program/input_actions.h"

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_video.h>

#include <string>

#include "client/app/app.h"
#include "core/log.h"
#include "client/program/material_row.h"

namespace varnok::client::program {
namespace {

constexpr std::string_view kTarget = "client";

// The empty check keeps an empty id from matching the default second name.
bool is(std::string_view id, std::string_view a, std::string_view b = {}) { return id == a || (!b.empty() && id == b); }

// Grab while playing, free while paused or typing.
void grab_unless_busy(ActionTarget& t) {
  apply_cursor_grab(t.window, !t.session.paused && !t.session.chat_open, t.session, t.input);
}

// Closes one layer for each press: the chat first, then one server dialog, and only then is pause
// toggled.
void menu_pressed(ActionTarget& t) {
  App& s = t.session;
  if (s.chat_open) {
    s.chat_open = false;
    s.chat_input.clear();
    s.chat_newly_opened = false;
    // With the chat closed over a paused game the cursor stays free, since pause still needs it.
    apply_cursor_grab(t.window, !s.paused, s, t.input);
    return;
  }
  // A server dialog takes Escape for itself; the cursor stays as it is.
  if (s.close_last_dialog()) return;
  s.set_paused(!s.paused);
  grab_unless_busy(t);
}

void queue_material_row(ActionTarget& t) {
  // Without a hosted world there is no shared state to write blocks into, so the press is used up
  // without effect.
  if (t.server == nullptr) return;
  push_block_writes(*t.server, t.session.material_row());
}

// The engine's own press; false when the id is not one of them, so the caller passes it on.
bool engine_press(ActionTarget& t, std::string_view id) {
  App& s = t.session;
  HeldKeys& held = t.input.held;
  if (id == "engine:move_forward") held.forward = true;
  else if (id == "engine:move_back") held.back = true;
  else if (id == "engine:move_left") held.left = true;
  else if (id == "engine:move_right") held.right = true;
  else if (id == "engine:jump") held.jump = true;
  else if (is(id, "engine:sneak", "engine:sneak_alt")) held.sneak = true;
  else if (id == "engine:sprint") held.sprint = true;
  else if (id == "engine:fly") {
    // A refused flight still counts as handled: the function returns true and the id is not sent
    // on.
    if (s.prediction.abilities.fly) {
      s.prediction.flying = !s.prediction.flying;
      log::info(kTarget, "flight", {{"on", s.prediction.flying}});
    } else {
      log::info(kTarget, "flight is for operators; this server said no");
    }
  } else if (id == "engine:chat") {
    s.chat_open = true;
    s.chat_newly_opened = true;
    // Freeing the cursor also clears the held keys. That is needed here because key_input ignores
    // releases while the chat is open, so a forward key let go during typing would otherwise stay
    // held.
    apply_cursor_grab(t.window, false, s, t.input);
  } else if (id == "engine:menu") {
    menu_pressed(t);
  } else if (id == "engine:settings") {
    if (!s.settings_open) {
      s.set_paused(true);
      s.settings_open = true;
    } else {
      // Resuming closes the settings panel too; the TogglesAndMarks test relies on it.
      s.set_paused(false);
    }
    grab_unless_busy(t);
  } else if (id == "engine:offhand") {
    s.swap_offhand();
  } else if (id == "engine:next_tool") {
    s.next_tool();
  } else if (std::optional<size_t> slot = parse_hotbar_action(id)) {
    // Slots count from 0, ids from 1: engine:hotbar_10 gives 9, which a hotbar of 9 slots refuses.
    // The press is still consumed. The bound is checked before the cast narrows the number to 16
    // bits.
    if (*slot < s.pushed.hotbar.size()) s.select_hotbar_slot(static_cast<uint16_t>(*slot));
  } else if (is(id, "engine:lighting_mode", "engine:lighting_mode_alt")) {
    s.cycle_lighting_mode();
  } else if (id == "engine:shadow_quality") {
    s.cycle_shadow_quality();
  } else if (is(id, "engine:third_person", "engine:third_person_alt")) {
    s.third_person = !s.third_person;
  } else if (id == "engine:debug_overlay") {
    s.settings.debug_overlay = !s.settings.debug_overlay;
    s.settings_changed = true;
  } else if (id == "engine:chunk_borders") {
    s.chunk_borders = !s.chunk_borders;
    log::info(kTarget, "chunk borders", {{"on", s.chunk_borders}});
  } else if (is(id, "engine:time_back", "engine:time_back_alt")) {
    s.nudge_sky_time(-0.05f);
  } else if (is(id, "engine:time_forward", "engine:time_forward_alt")) {
    s.nudge_sky_time(0.05f);
  } else if (is(id, "engine:time_resync", "engine:time_resync_alt")) {
    s.prediction.sky_wound = false;
  } else if (is(id, "engine:teleport_far", "engine:teleport_far_alt")) {
    // There is one pending slot, so a later teleport press before the frame step reads it replaces
    // the earlier one.
    t.input.pending_teleport = Teleport::Far;
  } else if (is(id, "engine:teleport_home", "engine:teleport_home_alt")) {
    t.input.pending_teleport = Teleport::Home;
  } else if (id == "engine:material_row") {
    queue_material_row(t);
  } else {
    // Only an unknown id gets here, and key_input then hands it to send_action.
    return false;
  }
  return true;
}

// The held keys let go; every other engine action acts on press only.
void engine_release(ActionTarget& t, std::string_view id) {
  HeldKeys& held = t.input.held;
  if (id == "engine:move_forward") held.forward = false;
  else if (id == "engine:move_back") held.back = false;
  else if (id == "engine:move_left") held.left = false;
  else if (id == "engine:move_right") held.right = false;
  else if (id == "engine:jump") held.jump = false;
  else if (is(id, "engine:sneak", "engine:sneak_alt")) held.sneak = false;
  else if (id == "engine:sprint") held.sprint = false;
  else t.session.send_action(std::string(id), false);
}

}  // namespace

// SDL answers 0 when relative mode was set and a negative number when it is not supported.
bool SdlCursorWindow::lock_cursor() { return SDL_SetRelativeMouseMode(SDL_TRUE) == 0; }

bool SdlCursorWindow::confine_cursor() {
  if (window_ == nullptr) return false;
  SDL_SetWindowGrab(window_, SDL_TRUE);
  // SDL_SetWindowGrab returns nothing, so the state is read back to learn whether the grab took
  // hold.
  return SDL_GetWindowGrab(window_) == SDL_TRUE;
}

// Undoes both ways of holding the cursor, so the caller need not remember which one was granted.
void SdlCursorWindow::free_cursor() {
  SDL_SetRelativeMouseMode(SDL_FALSE);
  if (window_ != nullptr) SDL_SetWindowGrab(window_, SDL_FALSE);
}

void SdlCursorWindow::show_pointer(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

bool set_cursor_grab(CursorWindow& window, bool grab) {
  if (!grab) {
    window.free_cursor();
    window.show_pointer(true);
    return false;
  }
  // Confining is tried only after locking is refused. If both fail the pointer stays visible and
  // the answer is false.
  const bool grabbed = window.lock_cursor() || window.confine_cursor();
  window.show_pointer(!grabbed);
  return grabbed;
}

void apply_cursor_grab(CursorWindow& window, bool grab, App& session, InputState& input) {
  if (!grab) {
    input.look_delta = {};
    input.held = {};
    // The session's action is cancelled only if a dig was held, so freeing the cursor twice
    // cancels once.
    if (input.dig_held) {
      input.dig_held = false;
      session.cancel_action();
    }
  }
  input.cursor_grabbed = set_cursor_grab(window, grab);
}

void key_input(ActionTarget& t, std::optional<KeyId> key, bool pressed) {
  if (!key) return;
  App& s = t.session;
  const Binding binding = Binding::of_key(*key);
  // The capture comes before the action lookup, so the pressed key is stored without also doing
  // what it was bound to. Escape cancels the capture and therefore cannot be chosen as a binding
  // here.
  if (s.rebind_action) {
    if (!pressed) return;
    if (*key == KeyId::Escape) {
      s.cancel_rebind();
    } else {
      s.finish_rebind(binding);
    }
    return;
  }
  // The debug setting is part of the lookup: while it is off, debug actions are passed over and
  // another action on the same key can answer.
  const std::optional<std::string> action = s.keys.action_for(binding, s.settings.debug_overlay);
  if (!action) return;
  // Drops releases as well as presses.
  if (s.chat_open && *action != "engine:menu") return;
  if (pressed) {
    if (!engine_press(t, *action)) s.send_action(*action, true);
  } else {
    engine_release(t, *action);
  }
}

void button_input(ActionTarget& t, ButtonId button, bool pressed) {
  App& s = t.session;
  const Binding binding = Binding::of_mouse(button);
  // A capture takes any button, the left one too, and leaves the cursor free
  // for the panel it was started from.
  if (s.rebind_action) {
    if (pressed) s.finish_rebind(binding);
    return;
  }
  // Applies to the left button whatever it is bound to, and only to the press; the release goes on
  // to the lookup below.
  if (pressed && button.kind == ButtonId::Kind::Left && !t.input.cursor_grabbed) {
    // The click that brings the game back only takes the cursor; over a
    // menu, the chat or a dialog it leaves the cursor to them.
    if (s.open_dialogs.empty() && !s.paused && !s.chat_open) {
      t.input.cursor_grabbed = set_cursor_grab(t.window, true);
    }
    return;
  }
  const std::optional<std::string> action = s.keys.action_for(binding, s.settings.debug_overlay);
  if (!action) return;
  if (*action == "engine:dig") {
    // The held state follows the button, and letting go ends the session's action. Buttons act
    // only for dig and place; other ids found for them are dropped.
    t.input.dig_held = pressed;
    if (!pressed) s.cancel_action();
  } else if (*action == "engine:place") {
    if (pressed && t.input.cursor_grabbed) s.use_selected_slot();
  }
}

void wheel_input(ActionTarget& t, float vertical) { t.session.scroll_hotbar(vertical); }

void session_event(ActionTarget& t, const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // Platform repeats are not filtered out, so holding a key bound to a toggle flips it again
      // with each repeat.
      key_input(t, key_from_scancode(event.key.keysym.scancode), event.type == SDL_KEYDOWN);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      button_input(t, button_from_sdl(event.button.button), event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL: {
      // Up, away from the player, is positive, whichever way the system turns the wheel.
      const float y = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.preciseY : event.wheel.preciseY;
      wheel_input(t, y);
      break;
    }
    default:
      break;
  }
}

}  // namespace varnok::client::program
