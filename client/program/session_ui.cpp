#include "client/program/session_ui.h"

#include "client/app/app.h"
#include "client/program/handler.h"
#include "client/ui/hud_pass.h"

namespace varnok::client::program {

void run_session_ui(ClientHandler& handler, App& app, const gpu::TextureView& target) {
  WindowGraphics& g = *handler.graphics();
  g.ui->zoom_factor = app.settings.ui_scale;
  g.ui->begin_frame({g.width, g.height, 1.0f / 60.0f});
  // The in-game interface draws here: the status line until the player stands in the world.
  if (!app.status.empty() && !app.body) {
    ImGui::SetNextWindowPos(ImVec2(12, 12));
    ImGui::Begin("status", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(app.status.c_str());
    ImGui::End();
  }
  ui::FullOutput output = g.ui->end_frame();
  handler.ui_input.apply_platform_output(*g.ui, g.window);
  ui::HudGraphics hud{g.gpu->device, *g.ui_renderer, *g.ui, g.ui->window_scale, g.width, g.height};
  ui::draw_hud_pass(hud, std::move(output.shapes), std::move(output.textures), target);
}

}  // namespace varnok::client::program
