/*
 * Runs one interface pass: inputs are gathered from the session, the in-game interface is built
 * between begin_frame and end_frame, and the resulting shapes are drawn onto the target view. The
 * zoom and the atlas registration are settled before the interface is built, since it uses both.
 */
#include "client/program/session_ui.h"

#include "client/app/app.h"
#include "client/ingame/frame.h"
#include "client/program/handler.h"
#include "client/render/renderer.h"
#include "client/ui/fonts.h"
#include "client/ui/hud_pass.h"

namespace varnok::client::program {

void run_session_ui(ClientHandler& handler, App& app, const gpu::TextureView& target) {
  WindowGraphics& g = *handler.graphics();
  g.ui->zoom_factor = app.settings.ui_scale;
  // The copies the pass starts from are taken before it begins.
  ingame::InGameInputs inputs = ingame::in_game_inputs(app);
  // A rebuilt atlas replaces the interface's registration of the old one.
  if (app.tables.atlas_changed) {
    app.tables.atlas_changed = false;
    // The id is cleared along with the registration, so that without a renderer or an interface
    // view the frame carries no atlas and not a freed id.
    if (handler.atlas_texture) g.ui_renderer->free_texture(*handler.atlas_texture);
    handler.atlas_texture.reset();
    const render::Renderer* renderer = app.owned_renderer();
    if (renderer != nullptr && renderer->atlas.interface_view) {
      handler.atlas_texture = g.ui_renderer->register_view(renderer->atlas.interface_view, "atlas-interface");
    }
  }
  inputs.atlas_texture = handler.atlas_texture;
  inputs.builtin_font = ui::builtin_font();
  if (app.settings.debug_overlay) inputs.debug_lines = app.debug_overlay_text();
  // The step is a constant sixtieth, whatever the frame really took.
  g.ui->begin_frame({g.width, g.height, 1.0f / 60.0f});
  ingame::in_game_frame(*g.ui, app, inputs);
  ui::FullOutput output = g.ui->end_frame();
  handler.ui_input.apply_platform_output(*g.ui, g.window);
  ui::HudGraphics hud{g.gpu->device, *g.ui_renderer, *g.ui, g.ui->window_scale, g.width, g.height};
  ui::draw_hud_pass(hud, std::move(output.shapes), std::move(output.textures), target);
}

}  // namespace varnok::client::program
