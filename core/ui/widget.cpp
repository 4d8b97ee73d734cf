#include "core/ui/widget.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_set>

namespace varnok::ui {

std::string_view kind_name(const WidgetKind& kind) {
  static constexpr std::array<std::string_view, std::variant_size_v<WidgetKind>> names = {
      "container", "label",    "button", "image",  "text_input", "checkbox", "slider",
      "dropdown",  "item_slot", "item_grid", "scroll", "spacer",    "progress", "shape_editor"};
  return names[kind.index()];
}

namespace {

// The hashes come from the server and need not be digests of anything, so
// they are mixed with a seed the server cannot know: no chosen set of them
// lands in one bucket.
struct SeededHashKey {
  uint64_t seed;
  std::size_t operator()(const ContentHash& hash) const {
    uint64_t x = seed;
    for (std::size_t at = 0; at < hash.bytes.size(); at += 8) {
      uint64_t word = 0;
      std::memcpy(&word, hash.bytes.data() + at, 8);
      x ^= word;
      x += 0x9e3779b97f4a7c15ull;
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
      x ^= x >> 31;
    }
    return static_cast<std::size_t>(x);
  }
};

uint64_t process_seed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

}  // namespace

std::vector<ContentHash> collect_content_hashes(std::span<const UiNode> widgets) {
  std::vector<ContentHash> hashes;
  // Runs on every frame a dialog is open: a set keeps it linear in the widgets
  // however many distinct pictures they name.
  std::unordered_set<ContentHash, SeededHashKey> seen(0, SeededHashKey{process_seed()});
  auto add = [&](const ContentHash& hash) {
    if (seen.insert(hash).second) hashes.push_back(hash);
  };
  for (const UiNode& widget : widgets) {
    if (const auto* image = std::get_if<Image>(&widget.kind)) add(image->hash);
    if (widget.style.nine_slice) add(*widget.style.nine_slice);
  }
  return hashes;
}

}  // namespace varnok::ui
