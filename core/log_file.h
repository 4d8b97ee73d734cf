// The log written to a file as well as to standard error, for programs that keep a log file.
#pragma once

#include "core/log.h"

namespace varnok::log {

// As `init`, with every line going to standard error without colour and then to the open file
// `fd`: each line is handed to the system in one write as it is logged, nothing buffered, so a
// process that ends abruptly has lost nothing it logged. The log layer owns `fd` from here on
// and closes it when a later `init` replaces the output.
void init_with_file(Filter filter, int fd);

}  // namespace varnok::log
