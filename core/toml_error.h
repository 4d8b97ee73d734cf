// What a strict TOML reader reports: where in the file, what was wrong, and
// the offending line so that the text can point at it.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace varnok {

// A reader's complaint: where in the file, what was wrong, and the offending
// line so that the text can point at it.
struct TomlError {
  std::size_t line = 1;    // one-based
  std::size_t column = 1;  // one-based
  std::size_t width = 1;   // how many columns the caret line marks
  std::string message;     // the fault, e.g. "missing field `id`"
  std::string line_text;   // that line of the file, without its line ending

  // "TOML parse error at line L, column C", the line with a caret under the
  // position, then the fault.
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }
};

}  // namespace varnok
