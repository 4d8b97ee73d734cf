/*
 * Draws the pause and settings sheets for one frame and turns what they collect into changes on
 * the App. Each panel function keeps a local outputs struct, hands the sheet a drawing callback
 * that fills it, and passes it to the matching apply function once drawing is over. Click flags
 * start false and are only ever raised, so several inputs in one frame can all take effect. Some
 * sections of the settings body write to the App while they draw, so not every change travels
 * through these structs.
 */
#include "client/ingame/pause.h"

#include <algorithm>
#include <cmath>

#include "client/front/panel.h"
#include "client/app/app.h"
#include "client/ingame/settings_panel.h"
#include "client/ui/sheet.h"
#include "client/ui/widgets.h"

namespace varnok::client::ingame {

namespace {

// Bounds of both the slider and the clamp in apply_pause_outputs; keep the two uses on the same
// pair.
constexpr float kScaleMin = 0.75f;
constexpr float kScaleMax = 1.25f;
constexpr float kFloatEpsilon = 1.1920929e-7f;

// Expects the two switch fields of out to hold the current settings already, because the
// checkboxes show and flip whatever they find there.
void pause_body(const ui::UiContext& ui, App& app, const ui::ThemeLook& look, PauseOutputs& out) {
  ImGui::BeginGroup();
  PauseMenu::buttons(ui, app.lan_address, look.button, out.settings_clicked, out.leave_clicked);
  ImGui::EndGroup();
  auto [reported, value] =
      front::settings_slider("interface scale", kScaleMin, kScaleMax, 0.05, app.settings.ui_scale,
                             app.interface_scale_drag);
  if (reported) out.scale_result = value;
  const bool hud = ImGui::Checkbox("Show HUD", &out.hud_visible);
  // Checkbox has already flipped the copy when it returns true. A click that only note_clicked
  // reports has not, so it is flipped here; without the !hud test an ordinary click would flip
  // twice and cancel itself.
  if (front::note_clicked("Show HUD", ui::last_item_response(hud)) && !hud) out.hud_visible = !out.hud_visible;
  const bool debug = ImGui::Checkbox("Debug overlay", &out.debug_overlay);
  if (front::note_clicked("Debug overlay", ui::last_item_response(debug)) && !debug) {
    out.debug_overlay = !out.debug_overlay;
  }
  ImGui::Dummy({0.0f, 6.0f});
}

// The reserve the sheets rise above, in points.
float sheet_reserve(const App& app, ImVec2 screen) { return app.scaled_hud_size(screen.x, screen.y); }

}  // namespace

void apply_pause_outputs(App& app, const PauseOutputs& out) {
  // NaN and infinity are dropped before the clamp, which would not reliably filter a NaN. A
  // reported 1.4 becomes 1.25; if 1.25 is already stored the difference is 0 and the settings are
  // not marked as changed.
  if (out.scale_result && std::isfinite(*out.scale_result)) {
    const float v = std::min(std::max(*out.scale_result, kScaleMin), kScaleMax);
    if (std::fabs(app.settings.ui_scale - v) >= kFloatEpsilon) {
      app.settings.ui_scale = v;
      app.settings_changed = true;
    }
  }
  if (out.hud_visible != app.settings.hud_visible) {
    app.settings.hud_visible = out.hud_visible;
    app.settings_changed = true;
  }
  if (out.debug_overlay != app.settings.debug_overlay) {
    app.settings.debug_overlay = out.debug_overlay;
    app.settings_changed = true;
  }
  if (out.settings_clicked) app.settings_open = true;
  // A rebind still waiting for its key is dropped too, otherwise it would outlive the sheet that
  // shows its prompt.
  if (out.resume_clicked) {
    app.paused = false;
    app.settings_open = false;
    app.rebind_action.reset();
  }
  if (out.leave_clicked) app.leave_requested = true;
}

// The slots do not exclude one another: those filled in the same frame are applied from top to
// bottom, so a full reset runs after a capture has begun or a single binding was cleared.
void apply_settings_outputs(App& app, const SettingsOutputs& out) {
  if (out.begin_rebind) app.start_rebind(*out.begin_rebind);
  if (out.clear_binding) {
    app.clear_user_binding(*out.clear_binding);
    app.bindings_dirty = true;
  }
  if (out.reset_all) app.reset_all_bindings();
  if (out.back_clicked) app.toggle_settings();
  if (out.settings_dirty) app.settings_changed = true;
}

// Raises the two flags but never lowers them, so the caller has to pass them in as false.
void PauseMenu::buttons(const ui::UiContext& ui, const std::optional<std::string>& lan_address,
                        const std::optional<ui::PictureTexture>& button, bool& settings_clicked,
                        bool& leave_clicked) {
  ImGui::Dummy({0.0f, 6.0f});
  if (lan_address) {
    front::plain_line(ui, "Open to your network at  " + *lan_address);
    front::plain_line(ui, "They join from Play \u2192 Server. The first connection pins this machine's certificate.");
    ImGui::Dummy({0.0f, 6.0f});
  }
  if (front::note_clicked("Settings", ui::nine_slice_button(ui, button, "Settings"))) settings_clicked = true;
  if (front::note_clicked("Leave world", ui::nine_slice_button(ui, button, "Leave world"))) leave_clicked = true;
  ImGui::Dummy({0.0f, 10.0f});
  ImGui::Separator();
  ImGui::Dummy({0.0f, 6.0f});
}

void pause_panel(const ui::UiContext& ui, App& app, const ui::ThemeLook& look, ImVec2 screen) {
  const float reserve = sheet_reserve(app, screen);
  // The sheet position is worked out relative to the screen, while ImGui places windows in
  // viewport coordinates, hence the added origin.
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const ImVec2 at = ui::pause_panel_origin(screen.x, screen.y, reserve);
  PauseOutputs out;
  // Seeds the switches from the settings. Left at their false defaults, they would look like
  // changes to apply_pause_outputs and turn both settings off.
  out.hud_visible = app.settings.hud_visible;
  out.debug_overlay = app.settings.debug_overlay;
  ui::sheet_panel(ui, "Paused", {origin.x + at.x, origin.y + at.y}, ui::pause_panel_size(screen.x, screen.y, reserve),
                  look, ui::SheetHeader{"Resume", &out.resume_clicked, "Paused"}, false,
                  [&] { pause_body(ui, app, look, out); });
  if (front::note_clicked("Resume", {})) out.resume_clicked = true;
  apply_pause_outputs(app, out);
}

void settings_panel(const ui::UiContext& ui, App& app, const ui::ThemeLook& look, ImVec2 screen) {
  // The conflicts come first because binding_groups uses them to flag rows. The context below
  // holds pointers to both lists and to out, so all three must live until sheet_panel returns.
  const std::vector<LiveConflict> conflicts = app.binding_conflicts();
  const std::vector<BindingGroup> groups = binding_groups(app.keys, conflicts);
  SettingsOutputs out;
  SettingsPanelContext context{app.rebind_action, &conflicts,       &app, &out.settings_dirty, &groups,
                               &out.begin_rebind, &out.clear_binding, look.button, &out.reset_all};
  const float reserve = sheet_reserve(app, screen);
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const ImVec2 at = ui::pause_panel_origin(screen.x, screen.y, reserve);
  ui::sheet_panel(ui, "Controls and audio", {origin.x + at.x, origin.y + at.y},
                  ui::pause_panel_size(screen.x, screen.y, reserve), look,
                  ui::SheetHeader{"Back", &out.back_clicked, "Controls and audio"}, false,
                  [&] { SettingsScreen::ui(ui, context); });
  if (front::note_clicked("Back", {})) out.back_clicked = true;
  apply_settings_outputs(app, out);
}

}  // namespace varnok::client::ingame
