/*
 * Draws ImGui widgets whose text appears whole, even where it contains `##`, at which ImGui would
 * cut a label off. Each widget is handed a hidden label made from `id`, which gives it its
 * identity, and the visible text is drawn separately, for most of them over the item's rectangle.
 * Text can therefore change or repeat freely, while `id` must be unique within its ImGui scope.
 */
#include "client/ui/whole_text.h"

#include <imgui_internal.h>

#include <string>

namespace varnok::client::ui {

namespace {

// ImGui shows nothing from `##` on but still hashes it into the item's ID. The returned string
// lives until the end of the calling expression, long enough for `c_str()`.
std::string hidden_label(std::string_view id) { return "##" + std::string(id); }

ImVec2 whole_text_size(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size(), /*hide_text_after_double_hash=*/false);
}

}  // namespace

void paint_whole_text(ImDrawList* list, ImVec2 min, ImVec2 max, std::string_view text, ImVec2 align) {
  const ImVec2 size = whole_text_size(text);
  // The `Ex` form draws up to the given end, while the plain form stops at `##`.
  ImGui::RenderTextClippedEx(list, min, max, text.data(), text.data() + text.size(), &size, align);
}

bool whole_text_button(std::string_view id, std::string_view text, ImVec2 size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = whole_text_size(text);
  // ImGui would measure the hidden label, which has no width, so an unset size is worked out from
  // the real text.
  if (size.x <= 0) size.x = text_size.x + style.FramePadding.x * 2;
  if (size.y <= 0) size.y = text_size.y + style.FramePadding.y * 2;
  const bool activated = ImGui::ButtonEx(hidden_label(id).c_str(), size);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  paint_whole_text(ImGui::GetWindowDrawList(), ImVec2(min.x + style.FramePadding.x, min.y + style.FramePadding.y),
                   ImVec2(max.x - style.FramePadding.x, max.y - style.FramePadding.y), text, style.ButtonTextAlign);
  return activated;
}

bool whole_text_selectable(std::string_view id, std::string_view text, bool selected, ImVec2 size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 text_size = whole_text_size(text);
  if (size.y <= 0) size.y = text_size.y;
  const bool clicked = ImGui::Selectable(hidden_label(id).c_str(), selected, 0, size);
  // Without a width the selectable fills the space available, so its right edge is only known from
  // the drawn item.
  const float right = size.x > 0 ? at.x + size.x : ImGui::GetItemRectMax().x;
  paint_whole_text(ImGui::GetWindowDrawList(), at, ImVec2(right, at.y + size.y), text,
                   ImGui::GetStyle().SelectableTextAlign);
  return clicked;
}

bool whole_text_checkbox(std::string_view id, std::string_view text, bool* ticked) {
  // The group makes box and text one item for whatever the caller asks about next.
  ImGui::BeginGroup();
  bool changed = ImGui::Checkbox(hidden_label(id).c_str(), ticked);
  if (!text.empty()) {
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
      *ticked = !*ticked;
      changed = true;
    }
  }
  ImGui::EndGroup();
  return changed;
}

bool whole_text_header(std::string_view id, std::string_view text) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Read before the header is drawn, as drawing it moves the cursor.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool open = ImGui::CollapsingHeader(hidden_label(id).c_str());
  const ImGuiStyle& style = ImGui::GetStyle();
  // Where the toolkit puts a header's label: after the arrow, inside the frame's padding.
  const ImVec2 text_at(at.x + ImGui::GetFontSize() + style.FramePadding.x * 3, at.y + style.FramePadding.y);
  paint_whole_text(list, text_at, ImGui::GetItemRectMax(), text);
  return open;
}

bool whole_text_combo(std::string_view id, std::string_view preview) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::CalcItemWidth();
  const float height = ImGui::GetFrameHeight();
  const bool open = ImGui::BeginCombo(hidden_label(id).c_str(), nullptr);
  // The frame is drawn by now; the preview goes over it, left of the arrow, into the list of the
  // window the frame is in (an open popup is another window).
  const ImGuiStyle& style = ImGui::GetStyle();
  // The arrow is a square as wide as the frame is high: at width 200 and height 20, the preview is
  // clipped 180 points in.
  paint_whole_text(list, ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                   ImVec2(at.x + width - height, at.y + height), preview);
  return open;
}

}  // namespace varnok::client::ui
