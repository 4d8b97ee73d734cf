// Server-opened dialogs as windows of the in-game screen: full-screen sheets or compact prompts
// sized to their contents, the stack the player carries drawn under the pointer, and a click
// outside every window that drops it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "client/app/icons.h"
#include "client/dialog/state.h"
#include "client/net/events.h"
#include "client/ui/theme.h"

namespace varnok::client::dialog {

using OpenDialogs = std::map<std::string, net::NetEvent::Dialog>;

struct DialogWindow {
  // Draws the open dialogs in form order and answers the frame's events: each dialog's widget
  // events, then its "closed", and a "dropped" last. Of the full-screen dialogs only the last
  // in form order is drawn, since it covers the others; compact ones are all drawn.
  static EventList show(std::map<std::string, DialogState>& states, cui::UiContext& ui, const OpenDialogs& dialogs,
                        Views views, const SlotIcons& icons, const std::map<std::string, DialogPictures>& pictures,
                        const cui::ModFonts& fonts, float screen_width, float screen_height, float reserve,
                        const cui::ThemeLook& look);
  // Drops the states of forms no longer open.
  static void prune_states(std::map<std::string, DialogState>& states, const OpenDialogs& dialogs);
};

// The slot and editor painters over the session's icon painters; all three are borrowed.
SlotIcons slot_icons(const icons::IconContext& context, const std::map<MaterialId, std::string>& names,
                     const std::map<MaterialId, std::string>& hover_lines);

// A compact dialog's content size: its measured size within 160 x 120 and the panel's size.
std::pair<int32_t, int32_t> compact_size(int32_t measured_width, int32_t measured_height, float screen_width,
                                         float screen_height, float reserve);

}  // namespace varnok::client::dialog
