// The pieces of the front panel: the tab bar, the tabs, the sections under each mod, the
// drag-committed slider and the update banner. Each runs inside an ImGui window of the frame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "client/front/screen.h"
#include "client/ui/widgets.h"

namespace varnok::client::front {

// Where the panel's widgets were drawn last, by name ("Play", "world:0", "tab:Mods", ...), so
// that a test can aim the pointer at them. Off unless a test installs one.
struct WidgetMap {
  std::map<std::string, ui::Response> rects;
  // Names reported as clicked in the next frame whatever the pointer does, for the cases one
  // pointer cannot produce (two buttons in one frame).
  std::set<std::string> force_click;
  // Every text line drawn, in order.
  std::vector<std::string> texts;
};
// Installs `map` for the frames drawn until it is uninstalled (null).
void set_widget_map(WidgetMap* map);
// Notes the last widget under `name` and answers whether it counts as clicked.
bool note_clicked(std::string_view name, const ui::Response& response);
void note_item(std::string_view name);

// The three-tab bar: each tab is its label's width at 14 points plus 28, 28 tall; answers the
// index clicked this frame.
std::optional<size_t> segmented_choice(size_t current, const std::vector<std::string>& labels,
                                       const ui::UiContext& ui);

// A slider that keeps the setting still while the player drags and commits the value reached
// when the drag ends (or at once for a change without a drag): (commit, value).
std::pair<bool, float> settings_slider(const char* text, float min, float max, double step, float current,
                                       SliderDrag& drag);

// A whole-number slider over a byte setting, kept within min..max: whether it changed.
bool byte_slider(const char* text, uint8_t& field, int min, int max);

// The rows of the Settings tab on the client settings; answers whether anything changed.
bool settings_tab(const ui::UiContext& ui, config::Config& config, SliderDrag& scale_slider);

// The update banner; answers whether "Restart to finish" was clicked.
bool update_banner(const ui::UiContext& ui, const update::UpdateHandle& handle,
                   const std::optional<ui::PictureTexture>& button);

// The settings of one mod, read from `answers`: the (key, answer) pairs the player changed.
std::vector<std::pair<std::string, uint32_t>> mod_settings_section(const ui::UiContext& ui,
                                                                    const ModList::Entry& mod,
                                                                    const Answers& answers);
// The world options of one mod on the new world's choices, edited in place; opening the
// section fills in the defaults.
void world_options_section(const ui::UiContext& ui, const ModList::Entry& mod, Answers& choices, bool new_world);

// Header texts: "Settings · N", "World options · N choice(s)".
std::string settings_header(size_t count);
std::string world_options_header(size_t count);

// A symbol of a row drawn as a small picture in a square of `size` points at `at`.
enum class RowSymbol { Drive, Globe, Network };
void paint_row_symbol(ImDrawList* list, RowSymbol symbol, ImVec2 at, float size, ImU32 colour);

// Text lines of the front panel: plain (body text, optionally coloured or in another style),
// hint (small, weak colour) and note (body, weak colour), each wrapped at the panel's edge.
// Tests see every line drawn.
void plain_line(const ui::UiContext& ui, std::string_view text, std::optional<ui::Colour> colour = std::nullopt,
                const std::string& style = ui::kBodyText);
void hint_line(const ui::UiContext& ui, std::string_view text);
// The colour of a line that tells of something the player should mend.
extern const ui::Colour kTroubleColour;
void note_line(const ui::UiContext& ui, std::string_view text);
// A tooltip wrapped to fit the window.
void wrapped_tooltip(std::string_view text);
// Notes a text drawn by other means (a progress bar's).
void note_text(std::string_view text);

// White space trimmed from both ends, as Unicode defines white space.
std::string_view trim_space(std::string_view text);

}  // namespace varnok::client::front
