/*
 * Finds the running program through the /proc/self/exe link, derives the install root from that
 * path, and turns clock instants into whole seconds.
 */
#include "client/install_root.h"

#include <system_error>

namespace varnok::client {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Judges the path's text alone: "/games/v/current/client" gives "/games/v", while
// "/games/v/Current/client" gives none.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe) {
  std::filesystem::path dir = exe.parent_path();
  if (dir.empty() || dir.filename() != "current") return std::nullopt;
  std::filesystem::path root = dir.parent_path();
  // "current" with nothing above it (a relative "current/client") has no root.
  if (root.empty() || root == dir) return std::nullopt;
  return root;
}

std::optional<std::filesystem::path> install_root() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  return install_root_of(*exe);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point at) {
  // The cast drops fractions toward zero, so 1.9 s gives 1; negative counts are caught before the
  // unsigned conversion would wrap them.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_time_now() { return unix_seconds(std::chrono::system_clock::now()); }

}  // namespace varnok::client
