// Reading and writing a whole file, with the system's own words when it fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok::modload {

// The file's bytes, or an error whose message is the system's description of the
// failure ("No such file or directory", "Is a directory").
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or truncates the file and writes `bytes`; the same kind of error.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace varnok::modload
