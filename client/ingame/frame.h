// One pass of the in-game interface: everything on screen that is not the 3-D world, drawn and
// applied in a fixed order — the domain caption, fonts and theme, the pause and settings
// sheets, the server's dialogs, the chat, the HUD scripts with the HUD and the crosshair, and
// the top-left overlay of debug lines, the joining line and the notices.
//
// The client's frame loop calls `in_game_frame(ui, app, in_game_inputs(app))` once per redraw
// while a world is open, between `UiContext::begin_frame` and `end_frame` (adding the atlas
// texture, the debug lines and the dialog windows to the inputs), and afterwards acts on the
// session's one-shot flags (`leave_requested`, `settings_changed`, `bindings_dirty`,
// `mod_settings_changed`). The same redraw plays the session's footsteps and ground cues
// (`App::play_footsteps`, `App::play_ground_cues`).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "client/app/icons.h"
#include "client/net/handle.h"
#include "client/ui/context.h"
#include "client/ui/theme.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::ingame {

// What the dialogs step hands the dialog windows.
struct DialogStep {
  const icons::IconContext* icons = nullptr;
  // The screen in points, and the band at its bottom the sheets rise above.
  ImVec2 screen;
  float reserve = 0;
  const ui::ThemeLook* look = nullptr;
};
// Draws the open dialogs and answers the events they produced this pass.
using DialogWindows = std::function<std::vector<net::Command>(ui::UiContext&, App&, const DialogStep&)>;

// Copies and inputs the frame loop takes before the pass.
struct InGameInputs {
  bool paused = false;
  bool settings_open = false;
  bool joined = false;
  // The block atlas as an interface texture, once registered.
  std::optional<ui::TextureId> atlas_texture;
  // The debug overlay's lines (empty while it is off) and the notices.
  std::vector<std::string> debug_lines;
  std::vector<std::string> notices;
  ui::FontBytes builtin_font;
  // The session's clock at the pass: what the chat's lines fade by.
  std::chrono::steady_clock::time_point now{};
  // The server's dialog windows; none draws no dialogs.
  DialogWindows dialogs;
};

// The copies of the session's flags and notices that a pass starts from.
InGameInputs in_game_inputs(const App& app);

void in_game_frame(ui::UiContext& ui, App& app, const InGameInputs& inputs);

}  // namespace varnok::client::ingame
