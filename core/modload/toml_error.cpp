/*
 * Renders a TOML error as a position line, the source line behind a line-number gutter, a caret
 * marker and the message.
 */
#include "core/modload/toml_error.h"

namespace varnok::modload {

std::string TomlError::to_string() const {
  std::string number = std::to_string(line);
  std::string gutter(number.size(), ' ');
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + line_text + "\n";
  // Column 5 with width 3 gives four spaces and "^^^"; a width of 0 still shows one caret.
  out += gutter + " | " + std::string(column > 0 ? column - 1 : 0, ' ') + std::string(width > 0 ? width : 1, '^');
  out += "\n" + message;
  return out;
}

}  // namespace varnok::modload
