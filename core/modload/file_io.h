// Reading a whole file, with the system's own words when it fails.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"

namespace varnok::modload {

// The file's bytes, or an error whose message is the system's description of the
// failure ("No such file or directory", "Is a directory").
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace varnok::modload
