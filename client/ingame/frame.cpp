/*
 * Draws one pass of the in-game interface and applies what the player did in it. in_game_inputs
 * first copies the session's flags, its clock and the notices still fresh; in_game_frame then runs
 * the steps in a fixed order, with the theme applied before the panels and dialogs that take its
 * look. The steps get App itself and may change it, so tests of paused and settings_open use the
 * copies and stay the same throughout the pass.
 */
#include "client/ingame/frame.h"

#include <algorithm>

#include "client/app/app.h"
#include "client/audio/mixer.h"
#include "client/dialog/ingame_step.h"
#include "client/ingame/chat_area.h"
#include "client/ingame/hud_paint.h"
#include "client/ingame/pause.h"
#include "client/ui/fonts.h"
#include "client/ui/widgets.h"

namespace varnok::client::ingame {

namespace {

constexpr ui::Colour kWhite = ui::rgba(255, 255, 255, 255);
constexpr ui::Colour kPaleYellow = ui::rgba(255, 255, 224, 255);

void domain_caption(const ui::UiContext& ui, const std::string& domain) {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  // Places the window's top left corner, not its middle: on an 800 by 600 screen at the origin it
  // starts at (400, 276) and grows right and down from there.
  ImGui::SetNextWindowPos({screen->Pos.x + screen->Size.x * 0.5f, screen->Pos.y + screen->Size.y * 0.5f - 24.0f});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, 0u);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##domain-caption", nullptr, flags)) {
    ui::label(ui, "Entering", ui::kHeadingText);
    ui::label(ui, domain);
  }
  // End must follow Begin even when Begin returns false, and the two pops must match the pushes
  // above, or the style leaks into later windows.
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void overlay(const ui::UiContext& ui, const InGameInputs& inputs) {
  // Before the session has joined the window is drawn even without lines or notices, because it
  // carries the joining line.
  if (inputs.debug_lines.empty() && inputs.notices.empty() && inputs.joined) return;
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos({screen->Pos.x + 8.0f, screen->Pos.y + 8.0f});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::rgba(0, 0, 0, 160));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {6.0f, 6.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoInputs;
  if (ImGui::Begin("##top-left-overlay", nullptr, flags)) {
    for (const std::string& line : inputs.debug_lines) ui::label(ui, line, ui::kBodyText, kWhite);
    if (!inputs.joined) ui::label(ui, "joining\u2026", ui::kBodyText, kPaleYellow);
    // Long notices wrap within the window instead of running off its edge.
    ImGui::PushTextWrapPos(std::max(screen->Size.x * 0.6f, 200.0f));
    for (const std::string& notice : inputs.notices) ui::label(ui, notice, ui::kBodyText, kPaleYellow);
    ImGui::PopTextWrapPos();
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

}  // namespace

InGameInputs in_game_inputs(const App& app) {
  InGameInputs inputs;
  inputs.paused = app.paused;
  inputs.settings_open = app.settings_open;
  inputs.joined = app.prediction.joined;
  inputs.now = app.clock();
  inputs.builtin_font = ui::builtin_font();
  // A notice is read and gone: kept on screen it covers the game and the menus for good.
  const SessionTime now = app.session_time();
  for (const Notice& notice : app.notices) {
    // Pausing only hides notices. Their age keeps counting, so one that expires during the pause
    // does not come back afterwards.
    if (!app.paused && now - notice.at < App::kNoticeShown) inputs.notices.push_back(notice.text);
  }
  inputs.dialogs = dialog::show_dialogs;
  return inputs;
}

void in_game_frame(ui::UiContext& ui, App& app, const InGameInputs& inputs) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 screen = viewport->Size;

  if (app.pending_domain) domain_caption(ui, *app.pending_domain);

  for (std::string& notice : ui::report_unloadable_fonts(app.fonts, ui, inputs.builtin_font)) {
    // The overlay draws the notices already copied into inputs, so one raised here can show only
    // after in_game_inputs has run again.
    app.notify(std::move(notice));
  }
  const ui::ThemeLook look = ui::UiTheme::reapply(app.theme, ui, app.fonts, app.pictures);

  if (inputs.paused) pause_panel(ui, app, look, screen);
  if (inputs.settings_open) settings_panel(ui, app, look, screen);

  // Dialogs, with the icons every slot of this pass paints with.
  const std::shared_ptr<const ModelIconCache> model_icons = app.build_model_triangles(ui);
  const icons::IconContext icon_context{inputs.atlas_texture, &app.tables.atlas, &app.tables.items,
                                        &app.tables.sprites, model_icons.get()};
  // An empty function is skipped, as calling it would throw.
  if (inputs.dialogs) {
    const DialogStep step{&icon_context, screen, app.scaled_hud_size(screen.x, screen.y), &look};
    std::vector<net::Command> events = inputs.dialogs(ui, app, step);
    if (!events.empty()) {
      // Sounds once per pass, however many events the dialogs returned.
      app.play_event_sound("engine:ui_click", audio::Bus::Ui);
      app.queue_pending_commands(std::move(events));
    }
  }

  chat_step(ui, app, inputs.now);

  // Runs whether or not the HUD is visible; the setting below stops only the painting.
  app.run_hud_scripts();
  // The crosshair aims the player's hands: it has nothing to point at while a menu or a
  // dialog has the pointer, and it would sit on top of them (the HUD layer is the foremost).
  const bool aiming = !inputs.paused && !inputs.settings_open && app.open_dialogs.empty();
  if (app.settings.hud_visible) paint_hud_draw_list(ui, app, icon_context, aiming);

  overlay(ui, inputs);
}

}  // namespace varnok::client::ingame
