// The mod template's stored files, built into the program from
// server/modtools/template/ and api/ (cmake/Embed.cmake).
#pragma once

#include <span>
#include <string_view>

namespace varnok::modtools {

struct EmbeddedFile {
  std::string_view name;  // "mod.toml", "game.lua", ...
  std::string_view bytes;
};

std::span<const EmbeddedFile> embedded_template_files();

}  // namespace varnok::modtools
