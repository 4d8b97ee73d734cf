/*
 * Draws the shared pieces of the front screen with ImGui: text lines, a tooltip, the tab bar, row
 * symbols, the update banner and the settings tab. The widgets are immediate mode, so a call draws
 * one frame and its result tells what the player did in that frame. State that must last longer
 * stays with the caller, as SliderDrag does, apart from a per-thread pointer to a WidgetMap. While
 * that pointer is set, widgets record rectangles and texts in the map, and note_clicked lets a
 * name in force_click stand in for a press. note_item reads ImGui's last item, so it has to follow
 * its widget directly.
 */
#include "client/front/panel.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace varnok::client::front {

namespace {

// Not owned, and null turns recording off. Being thread-local, it affects only widgets drawn on
// the thread that set it.
thread_local WidgetMap* widget_map = nullptr;

ui::Response last_response() { return ui::last_item_response(false); }

}  // namespace

// The map must outlive its use here. Pass null before destroying it, or the next widget drawn
// writes through a dangling pointer.
void set_widget_map(WidgetMap* map) { widget_map = map; }

// Call it once per widget in each frame, with a name unique on the screen: a second use of a name
// overwrites the first rectangle.
bool note_clicked(std::string_view name, const ui::Response& response) {
  if (widget_map == nullptr) return response.clicked;
  std::string key(name);
  widget_map->rects[key] = response;
  // erase both tests for a forced click and uses it up, so one entry gives one click. A real click
  // is tested first and leaves the forced entry waiting for the next frame.
  return response.clicked || widget_map->force_click.erase(key) > 0;
}

// Records where the last item is but never reports a click, so force_click has no effect on items
// noted this way.
void note_item(std::string_view name) {
  if (widget_map != nullptr) widget_map->rects[std::string(name)] = last_response();
}

void note_text(std::string_view text) {
  if (widget_map != nullptr) widget_map->texts.emplace_back(text);
}

void plain_line(const ui::UiContext& ui, std::string_view text, std::optional<ui::Colour> colour,
                const std::string& style) {
  // Lines break at the panel's edge: a status line may carry a long name or a whole error.
  ImGui::PushTextWrapPos(0.0f);
  ui::label(ui, text, style, colour);
  ImGui::PopTextWrapPos();
  // The whole text is recorded as one entry, however many lines it was broken into.
  note_text(text);
}

void hint_line(const ui::UiContext& ui, std::string_view text) {
  plain_line(ui, text, ui.style().weak_text, ui::kSmallText);
}

// The same weak colour as hint_line, but in plain_line's default text style instead of the small
// one.
void note_line(const ui::UiContext& ui, std::string_view text) { plain_line(ui, text, ui.style().weak_text); }

void wrapped_tooltip(std::string_view text) {
  // ImGui sizes a tooltip to its text on one line: a long one runs past the window's edge.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Whichever is less, 80 percent of the viewport or 28 times the font size: 1280 wide with a 16
  // pixel font gives min(1024, 448) = 448.
  const float width = std::min(viewport->Size.x * 0.8f, ImGui::GetFontSize() * 28.0f);
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(width);
  // Passes both ends because a string_view need not end in a null character.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// ---------------------------------------------------------------------------------------------
// Tab bar

std::optional<size_t> segmented_choice(size_t current, const std::vector<std::string>& labels,
                                       const ui::UiContext& ui) {
  // Lays the tabs out by hand from measured text, so drawing and hit-testing use the same
  // rectangles. The result is the tab clicked in this frame, which may be the current one, or
  // nothing.
  constexpr float kTextSize = 14.0f, kHeight = 28.0f;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImFont* font = ui.font_for(ui::kProportionalFamily);
  std::vector<float> widths;
  float total = 0.0f;
  for (const std::string& label : labels) {
    // The 28 added to the text leaves 14 pixels on either side once the label is centred.
    widths.push_back(font->CalcTextSizeA(kTextSize, FLT_MAX, 0.0f, label.c_str()).x + 28.0f);
    total += widths.back();
  }
  ImVec2 origin = window->DC.CursorPos;
  // Fills the free width, but grows past it when the tabs need more, so no tab falls outside the
  // space reserved for the bar.
  ImRect bar(origin, ImVec2(origin.x + std::max(ImGui::GetContentRegionAvail().x, total), origin.y + kHeight));
  // Reserves the whole bar in the layout at once. The tabs are then registered with ItemAdd, which
  // does not move the cursor.
  ImGui::ItemSize(bar);

  ImGui::PushID("segmented");
  ImDrawList* list = window->DrawList;
  std::optional<size_t> result;
  float x = bar.Min.x, open_left = bar.Min.x, open_right = bar.Min.x;
  // `current` may lie past the labels. Then no tab is drawn as selected and the line below has no
  // gap.
  bool valid = current < labels.size();
  for (size_t i = 0; i < labels.size(); ++i) {
    bool selected = i == current;
    // The selected tab takes the full height. The others start 3 pixels lower and end 2 short,
    // which leaves them clear of the bottom line.
    ImRect tab(ImVec2(x, selected ? bar.Min.y : bar.Min.y + 3.0f),
               ImVec2(x + widths[i], selected ? bar.Max.y : bar.Max.y - 2.0f));
    // The ID comes from the index, so tabs with equal labels still act separately. Their recorded
    // names, built from the label, would clash.
    ImGuiID id = window->GetID(static_cast<int>(i));
    ImGui::ItemAdd(tab, id);
    bool hovered = false, held = false;
    bool pressed = ImGui::ButtonBehavior(tab, id, &hovered, &held);
    ImU32 fill = selected ? ui::rgba(48, 48, 48, 255) : hovered ? ui::rgba(38, 38, 38, 255) : ui::rgba(30, 30, 30, 255);
    list->AddRectFilled(tab.Min, tab.Max, fill, 6.0f, ImDrawFlags_RoundCornersTop);
    ImVec2 text = font->CalcTextSizeA(kTextSize, FLT_MAX, 0.0f, labels[i].c_str());
    ImVec2 at((tab.Min.x + tab.Max.x - text.x) / 2.0f, (tab.Min.y + tab.Max.y - text.y) / 2.0f);
    list->AddText(font, kTextSize, at, selected ? ui::rgba(255, 255, 255, 255) : ui::rgba(170, 170, 170, 255),
                  labels[i].c_str());
    // ButtonBehavior gives loose flags, so the Response is filled in by hand for note_clicked.
    ui::Response response;
    response.min = tab.Min;
    response.max = tab.Max;
    response.hovered = hovered;
    response.clicked = pressed;
    if (note_clicked("tab:" + labels[i], response)) result = i;
    if (selected) {
      open_left = tab.Min.x;
      open_right = tab.Max.x;
    }
    x += widths[i];
  }
  // With nothing selected the two ends meet at x, and the two line pieces below join into one
  // unbroken line.
  if (!valid) open_left = open_right = x;
  const ImU32 line = ui::rgba(70, 70, 70, 255);
  float y = bar.Max.y - 1.0f;
  // Drawn in two pieces that stop at the selected tab's edges, so that tab looks open to the page
  // under it.
  list->AddLine(ImVec2(bar.Min.x, y), ImVec2(open_left, y), line, 1.0f);
  list->AddLine(ImVec2(open_right, y), ImVec2(bar.Max.x, y), line, 1.0f);
  ImGui::PopID();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Row symbols. The packaged ImGui keeps 16-bit characters, so symbols beyond U+FFFF are drawn.

void paint_row_symbol(ImDrawList* list, RowSymbol symbol, ImVec2 at, float size, ImU32 colour) {
  const float s = size;
  // Turns fractions of the symbol's box into screen points, so the shapes scale with `size`. With
  // at = (100, 50) and size 24, p(0.5, 0.5) is (112, 62).
  auto p = [&](float fx, float fy) { return ImVec2(at.x + fx * s, at.y + fy * s); };
  // A twelfth of the size, but at least one pixel: 24 gives 2, while 10 would give 0.83 and is
  // raised to 1.
  const float stroke = std::max(1.0f, s / 12.0f);
  switch (symbol) {
    case RowSymbol::Drive:
      // A drive: a flat box with a light on its front.
      list->AddRect(p(0.08f, 0.32f), p(0.92f, 0.76f), colour, s * 0.08f, 0, stroke);
      list->AddCircleFilled(p(0.76f, 0.54f), s * 0.06f, colour);
      list->AddLine(p(0.2f, 0.54f), p(0.55f, 0.54f), colour, stroke);
      break;
    case RowSymbol::Globe: {
      // A globe: its outline, the equator and one meridian.
      ImVec2 c = p(0.5f, 0.54f);
      float r = s * 0.4f;
      list->AddCircle(c, r, colour, 24, stroke);
      list->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), colour, stroke);
      // Seventeen points run from the top of the circle (t = 0) to its bottom (t = pi). Halfway,
      // at k = 8, the curve stands 0.45 r to the right of the centre; the second loop mirrors it
      // on the left.
      for (int k = 0; k <= 16; ++k) {
        float t = static_cast<float>(k) / 16.0f * std::numbers::pi_v<float>;
        list->PathLineTo(ImVec2(c.x + r * 0.45f * std::sin(t), c.y - r * std::cos(t)));
      }
      // PathStroke also clears the path. Without it here, the second half would be joined to the
      // end of the first by a stray line.
      list->PathStroke(colour, 0, stroke);
      for (int k = 0; k <= 16; ++k) {
        float t = static_cast<float>(k) / 16.0f * std::numbers::pi_v<float>;
        list->PathLineTo(ImVec2(c.x - r * 0.45f * std::sin(t), c.y - r * std::cos(t)));
      }
      list->PathStroke(colour, 0, stroke);
      break;
    }
    case RowSymbol::Network:
      // Three machines joined by a line.
      list->AddLine(p(0.5f, 0.38f), p(0.5f, 0.6f), colour, stroke);
      list->AddLine(p(0.2f, 0.6f), p(0.8f, 0.6f), colour, stroke);
      list->AddLine(p(0.2f, 0.6f), p(0.2f, 0.7f), colour, stroke);
      list->AddLine(p(0.8f, 0.6f), p(0.8f, 0.7f), colour, stroke);
      list->AddRectFilled(p(0.36f, 0.14f), p(0.64f, 0.38f), colour);
      list->AddRectFilled(p(0.06f, 0.7f), p(0.34f, 0.94f), colour);
      list->AddRectFilled(p(0.66f, 0.7f), p(0.94f, 0.94f), colour);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Update banner

bool update_banner(const ui::UiContext& ui, const update::UpdateHandle& handle,
                   const std::optional<ui::PictureTexture>& button) {
  using State = update::UpdateStatus::State;
  // Runs on every call, so the check is asked for simply by showing the banner.
  update::spawn_update_check(handle);
  // One copy serves the whole draw, so the state and the numbers shown beside it come from the
  // same reading.
  update::UpdateStatus status = update::UpdateStatus::get(handle);
  bool restart = false, drew = true;
  switch (status.state) {
    case State::Available:
      plain_line(ui, "Version " + status.version + " is available (" + megabyte_text(status.size) + ").");
      ImGui::SameLine();
      if (note_clicked("Download", ui::nine_slice_button(ui, button, "Download"))) update::spawn_update_download(handle);
      break;
    case State::Downloading: {
      // A total of 0 shows an empty bar instead of dividing by zero, and more bytes done than the
      // total still stops at a full bar.
      float fraction = status.total == 0 ? 0.0f
                                         : std::min(1.0f, static_cast<float>(status.done) /
                                                              static_cast<float>(status.total));
      std::string text = megabyte_text(status.done) + " of " + megabyte_text(status.total);
      ImGui::ProgressBar(fraction, ImVec2(240.0f, 0.0f), text.c_str());
      note_item("progress");
      note_text(text);
      break;
    }
    case State::Staged:
      plain_line(ui, "Version " + status.version + " is ready.");
      ImGui::SameLine();
      // Only reported: the restart itself is left to the caller, who gets true in the frame of the
      // click.
      restart = note_clicked("Restart to finish", ui::nine_slice_button(ui, button, "Restart to finish"));
      break;
    case State::Failed: hint_line(ui, "Could not check for updates: " + status.message); break;
    // Other states draw nothing, and clearing `drew` keeps a lone separator from appearing.
    default: drew = false; break;
  }
  if (drew) ImGui::Separator();
  return restart;
}

// ---------------------------------------------------------------------------------------------
// Settings tab

std::pair<bool, float> settings_slider(const char* text, float min, float max, double step, float current,
                                       SliderDrag& drag) {
  // During a drag the slider shows drag.pending, because the caller's `current` has not changed
  // yet. The first value returned says whether to commit; the second is worth using only when it
  // is true.
  float value = drag.dragging ? drag.pending : current;
  bool changed = ImGui::SliderFloat(text, &value, min, max, "%.2f", ImGuiSliderFlags_AlwaysClamp);
  if (step != 0.0) {
    // Snaps to steps counted from `min`, not from zero. With min 0.75 and step 0.05, a value of
    // 0.88 gives round(2.6) = 3 steps and so 0.90. A step of 0 leaves the value free.
    double steps = std::round((static_cast<double>(value) - min) / step);
    value = std::clamp(static_cast<float>(min + steps * step), min, max);
  }
  note_item(text);
  // While held, the value is only remembered in `drag`, and no commit is reported.
  if (ImGui::IsItemActive()) {
    drag = {true, value};
    return {false, value};
  }
  // The slider was held in the frame before and is not now, so it has just been released: this is
  // the one commit of the whole drag. The flag is cleared so that the next frame starts from
  // `current` again.
  if (drag.dragging) {
    float reached = drag.pending;
    drag = {false, value};
    return {true, reached};
  }
  drag = {false, value};
  // Covers a change that came without the slider being held, which is passed on at once.
  return {changed, value};
}

bool byte_slider(const char* text, uint8_t& field, int min, int max) {
  // SliderInt works on an int, so the byte is widened here and narrowed again below.
  int value = field;
  bool changed = ImGui::SliderInt(text, &value, min, max, "%d", ImGuiSliderFlags_AlwaysClamp);
  note_item(text);
  // Clamped before narrowing, so `min` and `max` must themselves fit in a byte. A field already
  // outside the range stays as it is until the slider reports a change.
  if (changed) field = static_cast<uint8_t>(std::clamp(value, min, max));
  return changed;
}

namespace {

// One row of mutually exclusive options after a 120 x 18 caption cell.
template <typename E>
void choice_row(const char* caption, std::initializer_list<std::pair<E, const char*>> options, E& field,
                bool& changed) {
  // Rows share labels such as "Off" and "Low". The caption in the ID keeps those options from
  // colliding.
  ImGui::PushID(caption);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(120.0f, 18.0f));
  ImGui::RenderTextClipped(at, ImVec2(at.x + 120.0f, at.y + 18.0f), caption, nullptr, nullptr, ImVec2(0.5f, 0.5f));
  note_text(caption);
  for (const auto& [value, label] : options) {
    ImGui::SameLine();
    // The size of the text keeps each option as wide as its label; a Selectable without a size
    // would take the rest of the row.
    ImVec2 size = ImGui::CalcTextSize(label);
    bool clicked = ImGui::Selectable(label, field == value, 0, size);
    // note_clicked comes first so that the rectangle is recorded for the selected option too.
    // Clicking the option already in force changes nothing.
    if (note_clicked(std::string("choice:") + caption + ":" + label, ui::last_item_response(clicked)) &&
        field != value) {
      field = value;
      // Set but never cleared here, so one flag can gather the changes of several rows.
      changed = true;
    }
  }
  ImGui::PopID();
}


// Has no default case, so a value outside the enumerators falls through to the empty text at the
// end.
const char* clouds_note(config::CloudQuality clouds) {
  switch (clouds) {
    case config::CloudQuality::Off: return "no clouds";
    case config::CloudQuality::Low: return "the default; the cheapest that still shows the cubes";
    case config::CloudQuality::Medium: return "about four times the cost of Low";
    case config::CloudQuality::High: return "full resolution; about six times the cost of Medium";
  }
  return "";
}

}  // namespace

// Edits `config` in place and returns true in a frame where something changed. Storing or applying
// it beyond that is up to the caller.
bool settings_tab(const ui::UiContext& ui, config::Config& config, SliderDrag& scale_slider) {
  using namespace config;
  bool changed = false;
  plain_line(ui, "Player", std::nullopt, ui::kHeadingText);
  plain_line(ui, "Display name");
  ImGui::SameLine();
  // `|=` always evaluates its right side, so the widget is drawn whatever came before. With `||`,
  // an earlier change would skip the later widgets for that frame. The "##" hides the label, which
  // is drawn as its own line.
  changed |= ImGui::InputText("##display-name", &config.display_name);
  note_item("field:Display name");

  ImGui::Separator();
  plain_line(ui, "Graphics", std::nullopt, ui::kHeadingText);
  choice_row<LightingMode>("Lighting",
                           {{LightingMode::Simple, "Simple"}, {LightingMode::Classic, "Classic"},
                            {LightingMode::Beautiful, "Beautiful"}},
                           config.lighting_mode, changed);
  choice_row<ShadowQuality>("Shadows",
                            {{ShadowQuality::Off, "Off"}, {ShadowQuality::Low, "Low"},
                             {ShadowQuality::Medium, "Medium"}, {ShadowQuality::High, "High"}},
                            config.shadow_quality, changed);
  choice_row<RenderMode>("Draw",
                         {{RenderMode::Textured, "Textured"}, {RenderMode::Flat, "Flat"},
                          {RenderMode::Wireframe, "Wireframe"}},
                         config.render_mode, changed);
  choice_row<CloudQuality>("Clouds",
                           {{CloudQuality::Off, "Off"}, {CloudQuality::Low, "Low"},
                            {CloudQuality::Medium, "Medium"}, {CloudQuality::High, "High"}},
                           config.clouds, changed);
  // An empty cell the size of a row's caption lines the note up with the options. It is read after
  // the Clouds row, so it already describes a pick made in this frame.
  ImGui::Dummy(ImVec2(120.0f, 18.0f));
  ImGui::SameLine();
  note_line(ui, clouds_note(config.clouds));
  changed |= ImGui::Checkbox("Wait for the display", &config.vsync);
  note_item("Wait for the display");
  changed |= ImGui::SliderFloat("field of view", &config.fov_degrees, 60.0f, 110.0f, "%.1f",
                                ImGuiSliderFlags_AlwaysClamp);
  note_item("field of view");

  ImGui::Separator();
  plain_line(ui, "World", std::nullopt, ui::kHeadingText);
  changed |= byte_slider("view distance", config.view_distance, 2, 24);
  changed |= byte_slider("vertical view distance", config.vertical_view_distance, 1, 16);
  changed |= byte_slider("fog distance (chunks)", config.fog_chunks, 2, 32);

  ImGui::Separator();
  plain_line(ui, "Interface", std::nullopt, ui::kHeadingText);
  // Goes through settings_slider so that config.ui_scale keeps its old value until the drag ends.
  // `scale_slider` must be the same object in every frame, or the drag would be forgotten.
  auto [commit, value] = settings_slider("scale", 0.75f, 1.25f, 0.05, config.ui_scale, scale_slider);
  if (commit) {
    // Grabbing and letting go at the same place also commits, so the values are compared, with a
    // small tolerance for rounding in the snapped float, before it counts as a change.
    if (std::fabs(config.ui_scale - value) > 1.1920929e-7f) changed = true;
    config.ui_scale = value;
  }
  changed |= ImGui::Checkbox("Show the HUD", &config.hud_visible);
  note_item("Show the HUD");
  changed |= ImGui::Checkbox("Debug readouts", &config.debug_overlay);
  note_item("Debug readouts");

  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  hint_line(ui, "Keys and volume are on the in-game screen \u2014 press Escape in a world.");
  hint_line(ui, "A mod's controls only exist once a server has told the client about them.");
  return changed;
}

}  // namespace varnok::client::front
