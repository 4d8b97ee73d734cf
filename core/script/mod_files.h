// Reading the files of a mod: only regular files that lie inside the mod's
// directory once every link is resolved, their size checked before anything is
// read, and never more than the cap plus one byte read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok::script {

// The most bytes a mod file may hold.
inline constexpr size_t kModFileLimit = 16'777'216;

// The canonical path of `relative` joined to `dir`, when both resolve and the
// file lies inside the canonical directory (the directory's components are a
// prefix of the file's); none otherwise, a missing file included.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& dir,
                                                    const std::filesystem::path& relative);

// Reads a whole regular file of at most `limit` bytes. The error is the
// system's text ("No such file or directory", "Is a directory"), or says that
// the file is not a regular file or is over the limit.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit = kModFileLimit);

}  // namespace varnok::script
