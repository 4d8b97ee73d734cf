// Which files a server may send to clients, judged by the file name's extension.
#pragma once

#include <string_view>

namespace varnok {

// True when the path's file name has an extension, compared with ASCII letters
// lowered, among png, jpg, jpeg, ogg, wav, glb, gltf, ttf, otf, ttc, json and
// toml. Both `/` and `\` separate components; empty and `.` components are
// ignored; a path ending in `..` or with no component has no file name. A dot
// that begins the name does not start an extension (".png" has none).
bool is_sent_kind(std::string_view path);

}  // namespace varnok
