// The tabs of the front panel and the "Different mods" question.
#pragma once

#include <optional>

#include "client/front/screen.h"

namespace varnok::client::front {

// The Play tab: world rows, the actions on the selection, the new-world and server forms and
// the LAN section. Its request goes into `slot` only when the slot holds none.
void play_tab(FrontScreen& screen, const ui::UiContext& ui, FrontRequest& slot);
// The Mods tab: the switches, and under each enabled mod its world options and settings.
void mods_tab(FrontScreen& screen, const ui::UiContext& ui);
// The question window: no answer yet, or the answer (the world to open, or none).
std::optional<std::optional<Entry>> mods_question(FrontScreen& screen, const ui::UiContext& ui);

}  // namespace varnok::client::front
