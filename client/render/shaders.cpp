#include "client/render/shaders.h"

#include <string>

#include "core/panic.h"

namespace varnok::client::render {

std::optional<std::string_view> shader_file(std::string_view file_name) {
  for (const auto& [name, text] : shaders::embedded_files()) {
    if (name == file_name) return text;
  }
  return std::nullopt;
}

gpu::ShaderModule shader_module(const gpu::Device& device, std::string_view label) {
  std::string file(label.substr(0, label.rfind('.')));
  file += ".glsl";
  auto text = shader_file(file);
  if (!text) panic("the client carries no shader file " + file + " for \"" + std::string(label) + "\"");
  return device.create_shader_module({.label = std::string(label), .source = std::string(*text)});
}

}  // namespace varnok::client::render
