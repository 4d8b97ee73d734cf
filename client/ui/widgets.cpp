/*
 * Wraps ImGui's immediate-mode calls into the screens' widgets, painters and chat frame. Scopes
 * change ImGui's style state in their constructor and undo it in their destructor, so nested ones
 * must end in reverse order. A button adds its item first and last_item_response then reads
 * ImGui's last-item data, so no other item may come between the two. Nine-slice geometry is worked
 * out apart from drawing, which happens under the painter's clip rectangle.
 */
#include "client/ui/widgets.h"

#include "client/ui/whole_text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace varnok::client::ui {

Response last_item_response(bool activated) {
  Response r;
  r.min = ImGui::GetItemRectMin();
  r.max = ImGui::GetItemRectMax();
  r.hovered = ImGui::IsItemHovered();
  r.clicked = activated;
  r.secondary_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
  r.double_clicked = r.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  const ImGuiIO& io = ImGui::GetIO();
  float threshold = io.MouseDragThreshold;
  // ImGui keeps the farthest squared distance since the press, so the threshold is squared too:
  // with a threshold of 6, a pointer that went 6 points away and came back still counts as dragged
  // (36 >= 36).
  r.drag_stopped = ImGui::IsItemDeactivated() && io.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  return r;
}

TextStyleScope::TextStyleScope(const UiContext& ui, const std::string& style_name) {
  auto [font, size] = ui.text_font(style_name);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The scale belongs to the window and PopFont does not restore it, so it is saved before being
  // overwritten. The scope must end in the window it began in.
  previous_scale_ = window->FontWindowScale;
  ImGui::PushFont(font);
  float global = ImGui::GetIO().FontGlobalScale;
  // ImGui multiplies the font's size by the window scale and the global scale; dividing by the
  // latter cancels it. Size 18 with a 12-point font and global scale 2 gives 0.75, and 12 * 0.75 *
  // 2 = 18.
  ImGui::SetWindowFontScale(font ? size / (font->FontSize * (global > 0 ? global : 1.0f)) : 1.0f);
}

TextStyleScope::~TextStyleScope() {
  ImGui::SetWindowFontScale(previous_scale_);
  ImGui::PopFont();
}

DisabledScope::DisabledScope(const UiContext& ui, bool disabled) : disabled_(disabled) {
  if (!disabled_) return;
  ImGui::PushStyleColor(ImGuiCol_Text, ui.style().weak_text);
  ImGui::BeginDisabled(true);
}

DisabledScope::~DisabledScope() {
  if (!disabled_) return;
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
}

void label(const UiContext& ui, std::string_view text, const std::string& style_name, std::optional<Colour> colour) {
  TextStyleScope scope(ui, style_name);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (colour) ImGui::PopStyleColor();
}

Painter Painter::current_window() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  return {list, list->GetClipRectMin(), list->GetClipRectMax()};
}

Painter Painter::whole_window() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  return {window->DrawList, window->OuterRectClipped.Min, window->OuterRectClipped.Max};
}

std::vector<NineSliceCell> nine_slice_cells(ImVec2 min, ImVec2 max, float scale, uint32_t width, uint32_t height) {
  // Corners take a third of the picture, at most half the rectangle. A 30-pixel picture at scale 1
  // over 0..40 gives the edges 0, 10, 30, 40; over 0..12 the corner shrinks to 6, the edges are 0,
  // 6, 6, 12 and the middle column vanishes.
  float cx = scale * static_cast<float>(width) / 3.0f;
  float cy = scale * static_cast<float>(height) / 3.0f;
  float half_x = (max.x - min.x) / 2.0f, half_y = (max.y - min.y) / 2.0f;
  if (!std::isnan(half_x)) cx = std::min(cx, half_x);
  if (!std::isnan(half_y)) cy = std::min(cy, half_y);
  const float xs[4] = {min.x, min.x + cx, max.x - cx, max.x};
  const float ys[4] = {min.y, min.y + cy, max.y - cy, max.y};
  const float thirds[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
  std::vector<NineSliceCell> cells;
  for (int j = 0; j < 3; ++j) {
    // The negated comparison skips a NaN span as well as an empty or inverted one.
    if (!(ys[j + 1] - ys[j] > 0.0f)) continue;
    for (int i = 0; i < 3; ++i) {
      if (!(xs[i + 1] - xs[i] > 0.0f)) continue;
      cells.push_back({{xs[i], ys[j]}, {xs[i + 1], ys[j + 1]}, {thirds[i], thirds[j]}, {thirds[i + 1], thirds[j + 1]}});
    }
  }
  return cells;
}

void paint_nine_slice(const Painter& painter, TextureId texture, ImVec2 min, ImVec2 max, float scale, uint32_t width,
                      uint32_t height) {
  // This replaces the current clip rectangle instead of intersecting with it, so a whole_window
  // painter can reach the border.
  painter.list->PushClipRect(painter.clip_min, painter.clip_max);
  for (const NineSliceCell& cell : nine_slice_cells(min, max, scale, width, height)) {
    painter.list->AddImage(to_imgui(texture), cell.min, cell.max, cell.uv_min, cell.uv_max, IM_COL32_WHITE);
  }
  painter.list->PopClipRect();
}

void paint_image(const Painter& painter, TextureId texture, ImVec2 min, ImVec2 max) {
  painter.list->PushClipRect(painter.clip_min, painter.clip_max);
  painter.list->AddImage(to_imgui(texture), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  painter.list->PopClipRect();
}

Response nine_slice_button(const UiContext& ui, const std::optional<PictureTexture>& picture, std::string_view text) {
  TextStyleScope scope(ui, kButtonText);
  // The text is the button's id as well; it shows whole whatever it holds.
  if (!picture) {
    bool activated = whole_text_button(text, text);
    return last_item_response(activated);
  }
  // The button goes on the upper channel, the picture under it on the lower one, so the
  // picture lies over what the window drew before and under the button's border and label.
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(list, 2);
  splitter.SetCurrentChannel(list, 1);
  for (ImGuiCol slot : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive}) {
    ImGui::PushStyleColor(slot, IM_COL32(0, 0, 0, 0));
  }
  bool activated = whole_text_button(text, text);
  ImGui::PopStyleColor(3);
  // The button's rectangle is known only after layout, so the picture is painted later though it
  // lies underneath; Merge puts channel 0 before channel 1.
  Response response = last_item_response(activated);
  splitter.SetCurrentChannel(list, 0);
  paint_nine_slice(Painter::current_window(), picture->texture, response.min, response.max, 1.0f, picture->width,
                   picture->height);
  splitter.Merge(list);
  return response;
}

ChatResponse chat_overlay(UiContext& ui, const std::function<void(bool& submitted, bool& escaped)>& contents,
                          float lift) {
  (void)ui;
  ChatResponse out;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The pivot (0, 1) pins the bottom-left corner, so the box grows upwards with its contents. In a
  // viewport 720 high at y 0, a lift of 20 puts the bottom edge at 692.
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 8.0f, viewport->Pos.y + viewport->Size.y - 8.0f - lift),
                          ImGuiCond_Always, ImVec2(0.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, premultiply(0, 0, 0, 140));
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                           ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoCollapse;
  if (ImGui::Begin("chat", nullptr, flags)) {
    contents(out.submitted, out.escaped);
  }
  // Position and size are those of the current window, so they are read before End. End is due
  // even when Begin returned false; the contents are then skipped and both flags stay false.
  out.area.min = ImGui::GetWindowPos();
  out.area.max = ImVec2(out.area.min.x + ImGui::GetWindowSize().x, out.area.min.y + ImGui::GetWindowSize().y);
  out.area.hovered = ImGui::IsWindowHovered();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  return out;
}

}  // namespace varnok::client::ui
