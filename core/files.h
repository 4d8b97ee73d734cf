// Whole-file reads and crash-safe whole-file replacement, failing with the
// system's error code so that callers can tell "not found" from the rest.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace varnok {

// The file's bytes.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`: a crash or a full disk leaves the old file or the new
// one, never a torn one. The parent directory is not created. On failure the
// temporary file is removed and `path` is untouched.
Result<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                           mode_t mode = 0644);

}  // namespace varnok
