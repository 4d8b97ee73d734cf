#include "client/program/enter_world.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "client/app/app.h"
#include "client/program/handler.h"
#include "core/log.h"
#include "core/panic.h"

namespace varnok::client::program {
namespace {

// Mod ids to names, one entry per record of the list (enabled or not); of equal ids the later
// record wins. The settings panel titles each mod's section with it.
std::map<std::string, std::string> mod_table(const ModList& mods) {
  std::map<std::string, std::string> table;
  for (const ModList::Entry& entry : mods.mods) table[entry.id] = entry.manifest.name;
  return table;
}

}  // namespace

void enter_world(ClientHandler& handler, net::NetHandle session) {
  if (!handler.parked) panic("the renderer is parked when the window is created");
  ParkedRenderer parked = std::move(*handler.parked);
  handler.parked.reset();
  std::string label = parked.present_label;

  WindowGraphics* g = handler.graphics();
  bool window_exists = g != nullptr && !std::holds_alternative<ClientHandler::NotStarted>(handler.screen);
  if (window_exists) {
    // The draw mode changed on the front screen since the renderer was built.
    // A renderer that cannot be built for it leaves the session the one it had.
    if (parked.render_mode != handler.settings.render_mode) {
      std::optional<render::Renderer> rebuilt;
      std::optional<std::string> failure = catch_panic([&] {
        rebuilt.emplace(
            handler.build_renderer(*g->gpu, static_cast<uint8_t>(handler.settings.render_mode), g->width, g->height));
      });
      if (rebuilt) {
        parked.renderer = std::move(*rebuilt);
        parked.render_mode = handler.settings.render_mode;
      } else {
        log::warn("client", "could not switch draw mode; keeping the last one",
                  {{"err", failure.value_or("the renderer was not built")}});
      }
    }
    handler.configure_surface();
    label = present_label(handler.settings.vsync);
  }
  handler.present_label_text = label;

  config::Config settings = handler.settings;
  std::optional<Bindings> bindings = std::move(handler.user_bindings);
  handler.user_bindings.reset();
  std::unique_ptr<App> app = App::create(std::move(settings), std::move(session), std::move(parked.renderer),
                                         std::move(bindings));
  app->present_mode = label;
  app->mod_titles = mod_table(handler.hosting.mods);
  handler.session_book = SessionBook{};
  app->open_traces();
  // The first frame's interval starts here, not at the last session's or the front screen's.
  handler.last_frame_at = handler.clock();
  handler.show_session(std::move(app));
}

}  // namespace varnok::client::program
