// The files every new mod starts from: four texts with placeholders, a
// texture and a sound made here, and the engine's API stubs and guide, which
// are copied unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::modtools {

// How a text file's placeholders are filled: the values are escaped for the
// kind of text they land in, so any accepted name yields a file that parses.
enum class Fill : uint8_t {
  None,      // written byte for byte
  Toml,      // values escaped as TOML basic strings
  Lua,       // values escaped as Lua short strings
  Verbatim,  // values as given
};

struct TemplateFile {
  std::string path;  // relative, parts separated by "/"
  std::string bytes;
  Fill fill = Fill::None;
};

// The eight files in the order they are written.
const std::vector<TemplateFile>& mod_template_files();

// The 16x16 RGBA texture of the template's block, as PNG.
std::string block_texture_png();
// The template's sound: an 880 Hz ping that fades out, as a PCM WAVE file.
std::string ping_wav();
// The ping's 2646 samples.
std::vector<int16_t> ping_samples();

}  // namespace varnok::modtools
