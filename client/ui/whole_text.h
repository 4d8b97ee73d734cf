// Widgets that show any text whole. The toolkit hides whatever follows "##" in a widget's
// label, and texts from servers, LAN beacons and mods may hold it: these take the text apart
// from the widget's id (their label is "##" and the id) and draw the text themselves.
#pragma once

#include <imgui.h>

#include <string_view>

namespace varnok::client::ui {

// `text` in the text colour, within min..max, placed by `align` (0..1 on each axis).
void paint_whole_text(ImDrawList* list, ImVec2 min, ImVec2 max, std::string_view text, ImVec2 align = {0, 0});
// A button as wide as its text (or `size`).
bool whole_text_button(std::string_view id, std::string_view text, ImVec2 size = {0, 0});
// A selectable line; a zero width spans the room left.
bool whole_text_selectable(std::string_view id, std::string_view text, bool selected, ImVec2 size = {0, 0});
// A checkbox with its text beside it; a click on the text ticks it too. The last item is the pair.
bool whole_text_checkbox(std::string_view id, std::string_view text, bool* ticked);
// A collapsing section header; its open state lives under `id`.
bool whole_text_header(std::string_view id, std::string_view text);
// A drop-down showing `preview`; true while its popup is open (end it with ImGui::EndCombo).
bool whole_text_combo(std::string_view id, std::string_view preview);

}  // namespace varnok::client::ui
