// The in-game frame's dialog step: the session's open dialogs drawn with their pictures, views,
// icons and fonts, and the events they produced as commands.
#pragma once

#include <vector>

#include "client/ingame/frame.h"

namespace varnok::client::dialog {

std::vector<net::Command> show_dialogs(ui::UiContext& ui, App& app, const ingame::DialogStep& step);

}  // namespace varnok::client::dialog
