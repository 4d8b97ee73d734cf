// Where an installed client lives, and the wall clock that stamps what the
// client records. An installed client runs from a directory named exactly
// "current"; the directory above it is the install root, which holds
// install.json, the replaced install "previous" and the staging directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace varnok::client {

// The running executable's path, or none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The install root for an executable at `exe`: the parent of its directory
// when that directory's name is exactly "current" (letter case counts).
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe);

// The running client's install root; none when it is not installed.
std::optional<std::filesystem::path> install_root();

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for earlier instants.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);
std::uint64_t unix_time_now();

}  // namespace varnok::client
