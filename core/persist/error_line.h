// A store error for a log line.
#pragma once

#include <string>

#include "core/persist/store.h"

namespace varnok {

// The error and every cause on one line, "error: cause: cause":
// "world database error" alone says nothing about the failure.
std::string store_error_line(const StoreError& error);

}  // namespace varnok
