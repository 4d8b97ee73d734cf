/*
 * Finds a path's last real component by scanning backwards, then matches its lowered extension
 * against a fixed list, judging the text alone and opening nothing.
 */
#include "core/modload/content_kind.h"

#include <array>
#include <string>

namespace varnok {

bool is_sent_kind(std::string_view path) {
  // The last component that is neither empty nor ".".
  std::string_view name;
  std::size_t end = path.size();
  while (end > 0) {
    // `end` is above 0 here, so `end - 1` cannot wrap. For "a/b.png/" the first pass yields an
    // empty component and the second "b.png".
    std::size_t sep = path.find_last_of("/\\", end - 1);
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      name = component;
      break;
    }
    if (sep == std::string_view::npos) break;
    end = sep;
  }
  if (name.empty() || name == "..") return false;

  std::size_t dot = name.rfind('.');
  // The last dot decides: "..png" has it at 1 and gives "png", while ".png" and "frame." are
  // refused.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  static constexpr std::array<std::string_view, 12> kSent = {"png",  "jpg", "jpeg", "ogg", "wav",  "glb",
                                                             "gltf", "ttf", "otf",  "ttc", "json", "toml"};
  for (std::string_view kind : kSent)
    if (ext == kind) return true;
  return false;
}

}  // namespace varnok
