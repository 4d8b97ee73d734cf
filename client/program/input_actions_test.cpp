/*
 * Checks the path from SDL codes to bindings, and from bindings to changes in a real App. The
 * KeyActions fixture joins an app harness, an InputState and a fake window into one ActionTarget,
 * so most tests press keys or buttons and then read the app's fields, the input state or the
 * commands sent. Cursor rules run first against the fake window, whose refusals can be chosen, and
 * at the end against a real SDL window.
 */
#include "client/program/input_actions.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/app/testing/app_harness.h"

namespace varnok::client::program {
namespace {

// Pins the numeric form of bindings. In these cases a key word has 0xFFFF in its low half, the
// five named buttons are 0 to 4, and Other has 5 in the low half with the shell's number in the
// high half: button 8 gives 0x00080005.
TEST(BindingWords, KeysAndButtonsFromTheShellGiveTheStoredWords) {
  struct Case {
    std::string what;
    std::optional<Binding> input;
    uint32_t word;
  };
  const std::optional<KeyId> j = key_from_scancode(SDL_SCANCODE_J);
  const std::optional<KeyId> escape = key_from_scancode(SDL_SCANCODE_ESCAPE);
  // Both are dereferenced in the table below, so a missing name has to end the test here.
  ASSERT_TRUE(j && escape);
  const std::vector<Case> cases = {
      {"KeyJ", Binding::of_key(*j), 0x001CFFFF},
      {"Escape", Binding::of_key(*escape), 0x0072FFFF},
      {"Left", Binding::of_mouse(button_from_sdl(SDL_BUTTON_LEFT)), 0},
      {"Right", Binding::of_mouse(button_from_sdl(SDL_BUTTON_RIGHT)), 1},
      {"Middle", Binding::of_mouse(button_from_sdl(SDL_BUTTON_MIDDLE)), 2},
      {"Back", Binding::of_mouse(button_from_sdl(SDL_BUTTON_X1)), 3},
      {"Forward", Binding::of_mouse(button_from_sdl(SDL_BUTTON_X2)), 4},
      {"Other 8", Binding::of_mouse(button_from_sdl(8)), 0x00080005},
  };
  for (const Case& c : cases) EXPECT_EQ(c.input->bits(), c.word) << c.what;

  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_KP_ENTER), KeyId::NumpadEnter);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_NONUSBACKSLASH), KeyId::IntlBackslash);
  EXPECT_EQ(key_from_scancode(SDL_SCANCODE_F24), KeyId::F24);
  // Covers codes without a name as well as codes just outside SDL's range on either side, which
  // must give none and not be used as an index.
  for (int unnamed : {int(SDL_SCANCODE_UNKNOWN), int(SDL_SCANCODE_KP_00), -1, int(SDL_NUM_SCANCODES)}) {
    EXPECT_FALSE(key_from_scancode(unnamed)) << unnamed;
  }
}

// The id counts from 1 and the answer from 0, so hotbar_1 gives 0 and hotbar_0 gives none. The
// whole rest of the id must be a number, though a plus sign is accepted. The parser sets no hotbar
// limit: 99999999999 gives 99999999998, and engine_press does the bounds check.
TEST(BindingWords, HotbarActionNumbers) {
  const std::vector<std::pair<std::string, std::optional<size_t>>> cases = {
      {"engine:hotbar_1", 0}, {"engine:hotbar_+3", 2}, {"engine:hotbar_10", 9},  {"engine:hotbar_0", std::nullopt},
      {"engine:hotbar_", std::nullopt}, {"engine:hotbar_x", std::nullopt}, {"engine:hotbar_-1", std::nullopt},
      {"engine:hotbar_1a", std::nullopt}, {"engine:hotbar_99999999999", 99999999998}, {"mod:hotbar_1", std::nullopt},
  };
  for (const auto& [id, slot] : cases) EXPECT_EQ(parse_hotbar_action(id), slot) << id;
}

// A window whose answers the test chooses, recording what it was asked.
struct FakeWindow final : CursorWindow {
  // Both requests are granted unless a test says otherwise.
  bool lock_ok = true;
  bool confine_ok = true;
  std::vector<std::string> calls;
  bool pointer_shown = true;
  bool lock_cursor() override {
    calls.push_back("lock");
    return lock_ok;
  }
  bool confine_cursor() override {
    calls.push_back("confine");
    return confine_ok;
  }
  void free_cursor() override { calls.push_back("free"); }
  // Not added to calls, so the expected lists hold only lock, confine and free.
  void show_pointer(bool shown) override { pointer_shown = shown; }
};

// The call lists prove the order: confine appears only after a refused lock. In the third case
// both are refused, so a grab was asked for but the answer is false and the pointer stays shown.
TEST(CursorGrab, LocksElseConfinesAndHidesThePointerExactlyWhileGrabbed) {
  struct Case {
    bool lock_ok, confine_ok, grab;
    bool grabbed;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, {"lock"}},
      {false, true, true, true, {"lock", "confine"}},
      {false, false, true, false, {"lock", "confine"}},
      {true, true, false, false, {"free"}},
  };
  for (const Case& c : cases) {
    FakeWindow w;
    w.lock_ok = c.lock_ok;
    w.confine_ok = c.confine_ok;
    EXPECT_EQ(set_cursor_grab(w, c.grab), c.grabbed);
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(w.pointer_shown, !c.grabbed);
  }
}

// Starts each test as if in play: nine hotbar slots and the cursor already grabbed, so a left
// click digs and is not spent on grabbing. Tests that need another state set it themselves.
class KeyActions : public ::testing::Test {
 protected:
  KeyActions() {
    app().pushed.hotbar.resize(9);
    input.cursor_grabbed = true;
  }
  App& app() { return *h.app; }
  void key(KeyId k, bool pressed = true) { key_input(target, k, pressed); }
  void tap(KeyId k) {
    key(k, true);
    key(k, false);
  }
  // The key an action is bound to.
  KeyId bound(std::string_view id) {
    // Asks the key table for the binding in force, so tests using this do not depend on which
    // default key an action has. The expectation does not stop the test, hence the fallback key.
    const std::optional<Binding> b = app().keys.effective(id);
    EXPECT_TRUE(b && b->form == Binding::Form::Key) << id;
    return b ? b->key : KeyId::Backquote;
  }
  // Drains the channel until try_recv has nothing to give, so a second call sees only commands
  // sent since the first.
  std::vector<net::Command> sent() {
    std::vector<net::Command> out;
    while (true) {
      auto c = h.commands->try_recv();
      if (!c.ok()) return out;
      out.push_back(std::move(c).value());
    }
  }
  // Keeps only the Action commands; the others are drained and lost as well.
  std::vector<std::pair<std::string, bool>> actions_sent() {
    std::vector<std::pair<std::string, bool>> out;
    for (const net::Command& c : sent()) {
      if (const auto* a = std::get_if<net::Command::Action>(&c.value)) out.emplace_back(a->action_id, a->pressed);
    }
    return out;
  }

  testing::AppHarness h;
  InputState input;
  FakeWindow window;
  // Holds references to the members above, so it must be declared after them. The null server
  // means that no world is hosted.
  ActionTarget target{*h.app, input, window, nullptr};
};

TEST_F(KeyActions, EscapeClosesADialogFirstThenPausesAndResumes) {
  // Two dialogs are open, to show that one Escape closes just one of them, and which one.
  app().open_dialogs["a:form"] = net::NetEvent::Dialog{};
  app().open_dialogs["b:form"] = net::NetEvent::Dialog{};
  key(KeyId::Escape);
  // Stops here if nothing was queued, because the next line reads the first entry.
  ASSERT_EQ(app().pending_commands.size(), 1u);
  const auto& closing = std::get<net::Command::DialogEvent>(app().pending_commands[0].value);
  EXPECT_EQ(closing.dialog_form, "b:form") << "the dialog whose id sorts last";
  EXPECT_FALSE(app().paused);
  EXPECT_TRUE(input.cursor_grabbed);
  EXPECT_TRUE(window.calls.empty()) << "the cursor stays as it is";

  // With no dialog left, the next Escape gets past that layer and reaches the pause toggle.
  app().open_dialogs.clear();
  // Set by hand to show that pausing clears it.
  input.held.forward = true;
  key(KeyId::Escape);
  EXPECT_TRUE(app().paused);
  EXPECT_FALSE(input.cursor_grabbed);
  EXPECT_FALSE(input.held.forward) << "freeing the cursor lets go of the keys";
  // The same key resumes, and the cursor is grabbed again because neither pause nor chat is left.
  key(KeyId::Escape);
  EXPECT_FALSE(app().paused);
  EXPECT_TRUE(input.cursor_grabbed);
}

TEST_F(KeyActions, TheChatLineTakesEveryKeyButTheMenu) {
  // Fills in everything that freeing the cursor must drop: a held key, a look delta and a running
  // dig.
  input.held.forward = true;
  input.look_delta = {3, 4};
  input.dig_held = true;
  key(bound("engine:chat"));
  EXPECT_TRUE(app().chat_open);
  EXPECT_TRUE(app().chat_newly_opened);
  EXPECT_EQ(input.held, HeldKeys{});
  EXPECT_EQ(input.look_delta, (std::array<float, 2>{0, 0}));
  EXPECT_FALSE(input.dig_held);
  EXPECT_FALSE(input.cursor_grabbed);

  key(KeyId::Space);
  EXPECT_FALSE(input.held.jump) << "jump does nothing while typing";
  // The settings action would pause the game, so this also shows that engine actions are blocked,
  // not just movement.
  key(bound("engine:settings"));
  EXPECT_FALSE(app().settings_open);

  // Leaves text in the line, to show that Escape discards it and does not keep it for the next
  // opening.
  app().chat_input = "half a line";
  key(KeyId::Escape);
  EXPECT_FALSE(app().chat_open);
  EXPECT_TRUE(app().chat_input.empty());
  EXPECT_FALSE(app().chat_newly_opened);
  EXPECT_FALSE(app().paused);
  EXPECT_TRUE(input.cursor_grabbed) << "closing the chat unpaused grabs again";
}

TEST_F(KeyActions, ACaptureTakesTheNextKeyAndEscapeCancelsOnlyTheCapture) {
  app().start_rebind("engine:jump");
  // The capture must survive a release, as the key used to start it may still be down.
  key(KeyId::KeyJ, false);
  EXPECT_TRUE(app().rebind_action) << "a release does nothing";
  key(KeyId::Escape);
  EXPECT_FALSE(app().rebind_action);
  EXPECT_FALSE(app().paused) << "the menu did not open";
  // Cancelling writes nothing to the user's bindings.
  EXPECT_TRUE(app().keys.user.bound.empty());

  app().start_rebind("engine:jump");
  // The first J is taken by the capture and must not jump; the second is looked up through the new
  // binding and does.
  key(KeyId::KeyJ);
  EXPECT_EQ(app().keys.user.bound.at("engine:jump"), Binding::of_key(KeyId::KeyJ));
  EXPECT_FALSE(input.held.jump);
  key(KeyId::KeyJ);
  EXPECT_TRUE(input.held.jump) << "the new binding is in force";

  app().start_rebind("engine:sprint");
  // Mouse buttons can end a capture too, and the Back button is stored as a mouse binding.
  button_input(target, ButtonId{ButtonId::Kind::Back, 0}, true);
  EXPECT_EQ(app().keys.user.bound.at("engine:sprint"), Binding::of_mouse(ButtonId{ButtonId::Kind::Back, 0}));
}

TEST_F(KeyActions, HotbarKeysSelectSlotsInsideTheHotbarOnly) {
  // Binds a tenth slot, index 9, which the nine-slot hotbar does not have.
  app().keys.actions.push_back(ActionEntry{"engine:hotbar_10", "ten", std::nullopt, Binding::of_key(KeyId::KeyY)});
  // Starts away from slot 0, so that selecting the first slot is a visible change.
  app().pushed.selected_slot = 4;
  tap(bound("engine:hotbar_1"));
  EXPECT_EQ(app().pushed.selected_slot, 0);
  tap(bound("engine:hotbar_9"));
  EXPECT_EQ(app().pushed.selected_slot, 8);
  tap(KeyId::KeyY);
  EXPECT_EQ(app().pushed.selected_slot, 8) << "slot 10 of 9 does nothing";
  (void)sent();
}

TEST_F(KeyActions, TheWheelStepsThroughTheHotbar) {
  struct Case {
    size_t slots;
    uint16_t from;
    float delta;
    uint16_t to;
  };
  // Stepping wraps at both ends: from 8 down a step gives 0, and from 0 up a step gives 8. A delta
  // of 0 counts as a step up, so 3 becomes 2. With no slots the selection becomes 0 whatever it
  // was.
  const std::vector<Case> cases = {
      {9, 3, -1, 4}, {9, 3, 1, 2}, {9, 3, 0, 2}, {9, 8, -1, 0}, {9, 0, 1, 8}, {0, 5, -1, 0}, {0, 5, 1, 0},
  };
  for (const Case& c : cases) {
    app().pushed.hotbar.assign(c.slots, std::nullopt);
    app().pushed.selected_slot = c.from;
    wheel_input(target, c.delta);
    EXPECT_EQ(app().pushed.selected_slot, c.to) << c.slots << " slots from " << c.from << " by " << c.delta;
  }
}

TEST_F(KeyActions, TheFirstLeftClickOnlyGrabs) {
  const ButtonId left{ButtonId::Kind::Left, 0};
  // Undoes the fixture's grabbed start, as this test is about the click that grabs.
  input.cursor_grabbed = false;
  app().open_dialogs["a:form"] = net::NetEvent::Dialog{};
  button_input(target, left, true);
  EXPECT_FALSE(input.cursor_grabbed) << "a dialog keeps the cursor free";
  // Each obstacle is removed before the next is tried, so each refusal has a single cause.
  app().open_dialogs.clear();
  app().paused = true;
  button_input(target, left, true);
  EXPECT_FALSE(input.cursor_grabbed) << "so does the pause menu";
  app().paused = false;

  button_input(target, left, true);
  EXPECT_TRUE(input.cursor_grabbed);
  EXPECT_FALSE(input.dig_held) << "the grabbing click does not dig";
  // The second press finds the cursor grabbed and so reaches the binding lookup, where left means
  // dig.
  button_input(target, left, true);
  EXPECT_TRUE(input.dig_held);
  button_input(target, left, false);
  EXPECT_FALSE(input.dig_held);
}

TEST_F(KeyActions, ModActionsPassOnFromKeysButNotFromButtons) {
  // A false answer from add_mod_action is the success case here.
  ASSERT_FALSE(app().keys.add_mod_action(ActionEntry{"mymod:wave", "Wave", "mymod", Binding::of_key(KeyId::KeyJ)}));
  ASSERT_FALSE(app().keys.add_mod_action(
      ActionEntry{"mymod:poke", "Poke", "mymod", Binding::of_mouse(ButtonId{ButtonId::Kind::Forward, 0})}));
  tap(KeyId::KeyJ);
  // The Forward button has a binding and the lookup finds it, but button_input acts only on dig
  // and place, so neither press nor release is sent.
  button_input(target, ButtonId{ButtonId::Kind::Forward, 0}, true);
  button_input(target, ButtonId{ButtonId::Kind::Forward, 0}, false);
  // A tap sends two commands, the press as true and then the release as false.
  EXPECT_EQ(actions_sent(), (std::vector<std::pair<std::string, bool>>{{"mymod:wave", true}, {"mymod:wave", false}}));

  key(bound("engine:chat"));  // chat open: the mod's key is ignored entirely
  tap(KeyId::KeyJ);
  EXPECT_TRUE(actions_sent().empty());
}

// Goes through session_event with hand-made SDL events, so the scancode, button and wheel
// translation is covered together with the rules.
TEST_F(KeyActions, ShellEventsReachTheRules) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  session_event(target, e);
  EXPECT_TRUE(input.held.forward);
  e.key.repeat = 1;  // a repeat is a press
  session_event(target, e);
  EXPECT_TRUE(input.held.forward);
  e.type = SDL_KEYUP;
  session_event(target, e);
  EXPECT_FALSE(input.held.forward);

  app().pushed.selected_slot = 3;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = -1;  // towards the player
  session_event(target, wheel);
  EXPECT_EQ(app().pushed.selected_slot, 4);
  // The same step of -1 with a flipped wheel is turned into 1, so the selection goes back from 4
  // to 3.
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  session_event(target, wheel);
  EXPECT_EQ(app().pushed.selected_slot, 3);

  input.cursor_grabbed = false;
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  session_event(target, click);
  EXPECT_TRUE(input.cursor_grabbed);
  EXPECT_FALSE(input.dig_held);
  // The same event sent again digs, because the first one has already taken the cursor.
  session_event(target, click);
  EXPECT_TRUE(input.dig_held);
  click.type = SDL_MOUSEBUTTONUP;
  session_event(target, click);
  EXPECT_FALSE(input.dig_held);
}

TEST_F(KeyActions, TogglesAndMarks) {
  app().prediction.abilities.fly = true;
  key(bound("engine:fly"));
  // Three presses without a release go on, off, on, so flight ends up on.
  key(bound("engine:fly"));  // platform repeats
  key(bound("engine:fly"));
  EXPECT_TRUE(app().prediction.flying) << "each repeated press toggles";
  // Without the ability the key must leave flying as it is, so both are reset first.
  app().prediction.abilities.fly = false;
  app().prediction.flying = false;
  key(bound("engine:fly"));
  EXPECT_FALSE(app().prediction.flying);

  app().keys.user.bound["engine:debug_overlay"] = Binding::of_key(KeyId::F3);
  // This also turns the debug setting on for the rest of the test, which the teleport keys further
  // down need before they answer.
  key(KeyId::F3);
  EXPECT_TRUE(app().settings.debug_overlay);
  EXPECT_TRUE(app().settings_changed);

  key(bound("engine:settings"));
  EXPECT_TRUE(app().settings_open);
  EXPECT_TRUE(app().paused);
  EXPECT_FALSE(input.cursor_grabbed);
  key(bound("engine:settings"));
  EXPECT_FALSE(app().settings_open);
  EXPECT_FALSE(app().paused);
  EXPECT_TRUE(input.cursor_grabbed);

  // 0.02 - 0.05 is -0.03, which must wrap round the day to 0.97.
  app().weather.day_fraction = 0.02f;
  app().prediction.abilities.wind_sky = true;
  key(bound("engine:time_back"));
  EXPECT_NEAR(app().weather.day_fraction, 0.97f, 1e-5);
  EXPECT_TRUE(app().prediction.sky_wound);
  // Only the mark is checked: resync clears sky_wound, which the nudge had set.
  key(bound("engine:time_resync"));
  EXPECT_FALSE(app().prediction.sky_wound);

  key(bound("engine:teleport_far"));
  EXPECT_EQ(input.pending_teleport, Teleport::Far);
  // Nothing consumes the pending teleport in this test, so Home simply replaces Far.
  key(bound("engine:teleport_home"));
  EXPECT_EQ(input.pending_teleport, Teleport::Home);
}

// The debug keys (F7, F8, F9 by default) do nothing until the debug setting is on: a player on
// a server is not thrown thousands of chunks by a stray key, and a mod's action on the same
// key gets it instead.
TEST_F(KeyActions, DebugActionsAreUnboundUntilTheDebugSettingIsOn) {
  ASSERT_FALSE(app().settings.debug_overlay);
  for (const char* id : {"engine:teleport_far", "engine:teleport_home", "engine:material_row"}) {
    EXPECT_TRUE(is_debug_action(id)) << id;
    // The action still has its binding while the setting is off; only action_for hides it,
    // depending on the flag it is given.
    const Binding key_of = *app().keys.effective(id);
    EXPECT_EQ(app().keys.action_for(key_of, false), std::nullopt) << id;
    EXPECT_EQ(app().keys.action_for(key_of, true), std::optional<std::string>(id)) << id;
  }
  EXPECT_FALSE(is_debug_action("engine:fly"));
  key(bound("engine:teleport_far"));
  key(bound("engine:teleport_home"));
  EXPECT_EQ(input.pending_teleport, std::nullopt);

  // F8 belongs to a debug action by default. With the flag off the lookup skips that one and finds
  // the mod's action.
  ASSERT_FALSE(app().keys.add_mod_action(ActionEntry{"meadow:map", "Map", "meadow", Binding::of_key(KeyId::F8)}));
  EXPECT_EQ(app().keys.action_for(Binding::of_key(KeyId::F8), false), std::optional<std::string>("meadow:map"))
      << "the key passes on to the next action that has it";

  // The same press that did nothing above now sets the teleport, with the setting as the only
  // change.
  app().settings.debug_overlay = true;
  key(bound("engine:teleport_far"));
  EXPECT_EQ(input.pending_teleport, Teleport::Far);
}

}  // namespace
}  // namespace varnok::client::program

namespace varnok::client::program {
namespace {

// The shell's own answer agrees with what it reports afterwards, whatever this video driver
// can do: grabbed exactly when locked or confined, the pointer hidden exactly then.
TEST(CursorGrab, TheShellWindowReportsWhatWasGranted) {
  // Asserted because the rest of the test needs a working video driver and a window.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("grab", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SdlCursorWindow cursor(window);
  const bool grabbed = set_cursor_grab(cursor, true);
  // Does not demand that a grab succeeds, as a driver may refuse both ways; it only demands that
  // the answer matches SDL's state.
  EXPECT_EQ(grabbed, SDL_GetRelativeMouseMode() == SDL_TRUE || SDL_GetWindowGrab(window) == SDL_TRUE);
  // SDL_QUERY reads the pointer's visibility without changing it.
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), grabbed ? SDL_DISABLE : SDL_ENABLE);
  // Release has to clear both modes and show the pointer again, whichever way the grab was
  // granted.
  EXPECT_FALSE(set_cursor_grab(cursor, false));
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  EXPECT_EQ(SDL_GetWindowGrab(window), SDL_FALSE);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace varnok::client::program
