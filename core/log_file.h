// The log written to a file as well as to standard error, for programs that keep a log file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/log.h"

namespace varnok::log {

// As `init`, with every line going to standard error without colour and then to the open file
// `fd`: each line is handed to the system in one write as it is logged, nothing buffered, so a
// process that ends abruptly has lost nothing it logged. The log layer owns `fd` from here on
// and closes it when a later `init` replaces the output.
void init_with_file(Filter filter, int fd);

// How far a log file may grow: once a line would take `path` past `cap_bytes`, the file is
// renamed to `previous` (replacing it) and `path` is opened again, empty; so the two files
// never hold more than twice the cap, whatever is logged. When `path` cannot be opened again,
// nothing more goes to a file.
struct FileBound {
  std::filesystem::path path;
  std::filesystem::path previous;
  uint64_t cap_bytes = 0;
};

// As above, with the file `fd` (open on `bound.path`, empty) kept within the bound.
void init_with_file(Filter filter, int fd, FileBound bound);

}  // namespace varnok::log
