/*
 * Draws the session's open dialogs for one frame and returns what the player did in them as
 * commands, which the caller has to queue.
 */
#include "client/dialog/ingame_step.h"

#include "client/app/app.h"
#include "client/dialog/events.h"
#include "client/dialog/window.h"

namespace varnok::client::dialog {

std::vector<net::Command> show_dialogs(cui::UiContext& ui, App& app, const ingame::DialogStep& step) {
  const std::map<std::string, DialogPictures> pictures = app.dialog_picture_textures(ui);
  // Stands in when the step brings no icons. Being static, it outlives the SlotIcons made from it.
  static const icons::IconContext kNoIcons;
  const SlotIcons icons = slot_icons(step.icons ? *step.icons : kNoIcons, app.tables.display_names, app.pushed.hover_lines);
  const cui::ThemeLook look = step.look ? *step.look : cui::ThemeLook{};
  EventList events =
      DialogWindow::show(app.dialog_states, ui, app.open_dialogs, Views{&app.pushed.views, &app.pushed.carried}, icons,
                         pictures, app.fonts, step.screen.x, step.screen.y, step.reserve, look);
  return event_commands(std::move(events));
}

}  // namespace varnok::client::dialog
