#include "core/ui/widget.h"

#include <algorithm>

namespace varnok::ui {

std::string_view kind_name(const WidgetKind& kind) {
  static constexpr std::array<std::string_view, std::variant_size_v<WidgetKind>> names = {
      "container", "label",    "button", "image",  "text_input", "checkbox", "slider",
      "dropdown",  "item_slot", "item_grid", "scroll", "spacer",    "progress", "shape_editor"};
  return names[kind.index()];
}

std::vector<ContentHash> collect_content_hashes(std::span<const UiNode> widgets) {
  std::vector<ContentHash> hashes;
  auto add = [&](const ContentHash& hash) {
    if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(hash);
  };
  for (const UiNode& widget : widgets) {
    if (const auto* image = std::get_if<Image>(&widget.kind)) add(image->hash);
    if (widget.style.nine_slice) add(*widget.style.nine_slice);
  }
  return hashes;
}

}  // namespace varnok::ui
