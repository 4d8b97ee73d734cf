// Sheets: the large panels of the in-game screens (pause, settings, full-screen dialogs) and the
// front screen. A sheet is three quarters of the window's height, 4:3, centred across, and sits
// centred in the part of the window above the band the HUD keeps free at the bottom; it
// shrinks only when that part is too small for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "client/ui/context.h"
#include "client/ui/theme.h"

namespace varnok::client::ui {

// The sheet's width and height on a screen of `width` x `height` points with a reserved band of
// `reserve` points at the bottom (at most half the height counts). At least 160 x 120.
ImVec2 pause_panel_size(float width, float height, float reserve);
// Its top-left corner relative to the screen's: centred across (negative on a screen narrower
// than the sheet), centred down in the part above the band, never above the top.
ImVec2 pause_panel_origin(float width, float height, float reserve);

struct SheetHeader {
  // The header button's text ("Resume", "Back"); none draws no button.
  std::optional<std::string_view> button_text;
  // Set (never cleared) when the header button was clicked.
  bool* clicked = nullptr;
  std::optional<std::string_view> title;
};

// The header row: the themed button "← text", a separator, the title in the heading colour.
void sheet_header(const UiContext& ui, const SheetHeader& header, const ThemeLook& look);

// One sheet as a fixed window named `window_title` at `origin` (screen points) of `size`: the
// nine-sliced sheet picture under the whole window, the header row, a separator, and the body
// (inside a vertical scroll area unless `no_scroll`).
void sheet_panel(const UiContext& ui, const char* window_title, ImVec2 origin, ImVec2 size, const ThemeLook& look,
                 const SheetHeader& header, bool no_scroll, const std::function<void()>& body);

}  // namespace varnok::client::ui
