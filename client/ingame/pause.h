// The pause sheet ("Paused": resume, settings, leave, the interface scale and the HUD and debug
// switches) and the settings sheet ("Controls and audio") around the settings body. Each panel
// fills output slots while it draws; the changes they stand for are applied to the session right
// after the panel, in a fixed order.
#pragma once

#include <optional>
#include <string>

#include <imgui.h>

#include "client/ui/context.h"
#include "client/ui/pictures.h"
#include "client/ui/theme.h"

namespace varnok::client {
class App;
}  // namespace varnok::client

namespace varnok::client::ingame {

struct PauseOutputs {
  bool resume_clicked = false;
  bool settings_clicked = false;
  bool leave_clicked = false;
  // The interface scale the slider reported this frame.
  std::optional<float> scale_result;
  // Copies edited in place by the panel's switches.
  bool hud_visible = false;
  bool debug_overlay = false;
};

struct SettingsOutputs {
  bool back_clicked = false;
  bool settings_dirty = false;
  bool reset_all = false;
  std::optional<std::string> begin_rebind;
  std::optional<std::string> clear_binding;
};

// What the pause panel's clicks and switches do to the session, in order: the scale (kept within
// 0.75..1.25, stored only when it moved by at least the float epsilon), the switches, Settings,
// Resume (which closes the settings again when both were clicked), Leave.
void apply_pause_outputs(App& app, const PauseOutputs& out);
// What the settings panel reported: begin a capture, drop a binding of the player's own, reset
// all, go back, mark the settings for saving.
void apply_settings_outputs(App& app, const SettingsOutputs& out);

struct PauseMenu {
  // The button block at the top of the pause body: the network lines while the world is open to
  // the local network, "Settings" and "Leave world".
  static void buttons(const ui::UiContext& ui, const std::optional<std::string>& lan_address,
                      const std::optional<ui::PictureTexture>& button, bool& settings_clicked, bool& leave_clicked);
};

// The panels of one frame on a screen of `screen` points, drawn and applied.
void pause_panel(const ui::UiContext& ui, App& app, const ui::ThemeLook& look, ImVec2 screen);
void settings_panel(const ui::UiContext& ui, App& app, const ui::ThemeLook& look, ImVec2 screen);

}  // namespace varnok::client::ingame
