/*
 * Looks up shader text among the embedded files, expands its includes and builds GPU modules from
 * it. shader_module turns a label into a file name, and shader_source starts expand with the list
 * of names already pasted, which the recursion shares. Only shader_file reports a missing name to
 * its caller; the other paths panic.
 */
#include "client/render/shaders.h"

#include <string>

#include "core/panic.h"

namespace varnok::client::render {

namespace {

// Pastes each `#include "name.glsl"` line's file in its place, each file once; the GL has no
// include of its own.
void expand(std::string_view file, std::string_view text, std::vector<std::string>& seen, std::string& out) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the text's end, and still gains a newline in the
    // output.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    constexpr std::string_view kInclude = "#include \"";
    if (!line.starts_with(kInclude)) {
      out.append(line);
      out.push_back('\n');
      continue;
    }
    std::string_view rest = line.substr(kInclude.size());
    std::string name(rest.substr(0, rest.find('"')));
    auto included = shader_file(name);
    if (!included) panic("shader file " + std::string(file) + " includes " + name + ", which the client does not carry");
    bool again = false;
    for (const std::string& s : seen) again = again || s == name;
    if (again) {
      out.push_back('\n');
      continue;
    }
    // Recorded before descending, so files that include each other stop instead of recursing
    // forever.
    seen.push_back(name);
    expand(name, *included, seen, out);
  }
}

}  // namespace

std::optional<std::string_view> shader_file(std::string_view file_name) {
  for (const auto& [name, text] : shaders::embedded_files()) {
    if (name == file_name) return text;
  }
  return std::nullopt;
}

std::string shader_source(std::string_view file_name) {
  auto text = shader_file(file_name);
  if (!text) panic("the client carries no shader file " + std::string(file_name));
  // The root counts as seen, so an include that leads back to it pastes nothing.
  std::vector<std::string> seen{std::string(file_name)};
  std::string out;
  expand(file_name, *text, seen, out);
  return out;
}

gpu::ShaderModule shader_module(const gpu::Device& device, std::string_view label) {
  // "shadow.wgsl" becomes "shadow.glsl"; a label without a dot is kept whole.
  std::string file(label.substr(0, label.rfind('.')));
  file += ".glsl";
  if (!shader_file(file)) panic("the client carries no shader file " + file + " for \"" + std::string(label) + "\"");
  return device.create_shader_module({.label = std::string(label), .source = shader_source(file)});
}

}  // namespace varnok::client::render
