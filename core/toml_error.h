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
  std::size_t line = 1;    // one-based; 0 when the fault has no place in the file (a key missing from the document)
  std::size_t column = 1;  // one-based
  std::size_t width = 1;   // how many columns the offending text spans
  std::string message;     // the fault, e.g. "the key `id` is missing"
  std::string line_text;   // that line of the file, without its line ending

  // One line: "line L, column C: " and the fault, or the fault alone when it
  // has no place. It is read as one link of an error's chain, so it never
  // runs over several lines.
  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }
};

}  // namespace varnok
