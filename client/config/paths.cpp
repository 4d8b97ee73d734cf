/*
 * Works out where the player's files live and brings older copies into place. `settings_path` and
 * `resolve_path` gather the install root, executable directory, working directory and data
 * directory, then hand them to their `_in` forms, which take them as arguments and can run on any
 * directory tree. Filesystem calls report through error codes, so a failure changes which path is
 * returned, or is logged, instead of throwing.
 */
#include "client/config/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "client/install_root.h"
#include "core/log.h"
#include "core/text.h"

namespace varnok::client::config {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "client::config";

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

// Anything at all at `path`, a dangling link included.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself; following it would make a dangling link seem absent.
  // A status that cannot be read counts as nothing there.
  return fs::exists(fs::symlink_status(path, ec));
}

// An XDG base directory variable counts only when it holds an absolute path.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Set but empty is treated like unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path = value;
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

// A relative XDG_DATA_HOME is passed over and HOME is tried next. The last resort depends on the
// working directory.
fs::path data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / "varnok";
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / "varnok";
  return "varnok-data";
}

fs::path settings_path(std::string_view name) { return settings_path_in(name, install_root(), data_dir()); }

fs::path settings_path_in(std::string_view name, const std::optional<fs::path>& install_root, const fs::path& data_dir) {
  if (!install_root) return resolve_path(fs::path(name));
  fs::path target = data_dir / name;
  // Checked before the install, so a file already in the data directory is never replaced by the
  // install's copy.
  if (exists_at(target)) return target;
  std::optional<fs::path> source;
  for (const char* dir : {"current", "previous"}) {
    fs::path candidate = *install_root / dir / name;
    if (exists_at(candidate)) {
      source = candidate;
      break;
    }
  }
  // With nothing to copy, the path is still returned although no file is there.
  if (!source) return target;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A failure to create the directory is not reported on its own: the copy then fails as well, and
  // its error goes into the warning.
  ec.clear();
  // The source stays in the install. Without an overwrite option the copy fails if the target has
  // appeared since the check.
  fs::copy_file(*source, target, ec);
  if (!ec) {
    log::info(kTarget, "settings moved out of the install, where an update would reset them",
              {{"from", shown(*source)}, {"to", shown(target)}});
  } else {
    log::warn(kTarget, "could not move settings out of the install; starting from the defaults",
              {{"from", shown(*source)}, {"to", shown(target)}, {"err", ec.message()}});
  }
  return target;
}

fs::path resolve_path(const fs::path& path) {
  std::optional<fs::path> exe_dir;
  if (auto exe = executable_path()) exe_dir = exe->parent_path();
  std::optional<fs::path> working_dir;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) working_dir = cwd;
  return resolve_path_in(path, exe_dir, working_dir);
}

// Lists places without checking that anything is there. A place whose base directory cannot be
// found is left out, so a relative path can give an empty list.
std::vector<fs::path> resolve_places(const fs::path& path) {
  if (path.is_absolute()) return {path};
  std::vector<fs::path> out;
  if (auto exe = executable_path()) out.push_back(exe->parent_path() / path);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) out.push_back(cwd / path);
  return out;
}

fs::path resolve_path_in(const fs::path& path, const std::optional<fs::path>& exe_dir,
                         const std::optional<fs::path>& working_dir) {
  // Without a working directory the path comes back as given, even when `exe_dir` is known.
  if (!working_dir) return path;
  if (path.is_absolute()) return path;
  if (exe_dir && exists_at(*exe_dir / path)) return *exe_dir / path;
  return *working_dir / path;
}

std::optional<fs::path> carry_old_data_dir(const fs::path& given) {
  // "…/varnok/" names the same directory as "…/varnok".
  const fs::path dir = given.has_filename() ? given : given.parent_path();
  // Anything already at the new name, even a plain file or dangling link, stops the move.
  if (exists_at(dir)) return std::nullopt;
  const std::string last = dir.filename().native();
  std::string_view old_name;
  // Only these two names have an old counterpart; a directory called anything else is left alone.
  if (last == "varnok-data") old_name = "vornak-data";
  else if (last == "varnok") old_name = "vornak";
  else return std::nullopt;
  // Only the last part changes: "/home/p/.local/share/varnok" looks for
  // "/home/p/.local/share/vornak".
  fs::path old = dir;
  old.replace_filename(old_name);
  std::error_code ec;
  if (!fs::is_directory(old, ec)) return std::nullopt;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  ec.clear();
  fs::rename(old, dir, ec);
  if (ec) {
    log::warn(kTarget, "could not carry the old data directory across",
              {{"from", shown(old)}, {"to", shown(dir)}, {"err", ec.message()}});
    // The caller gets the same answer as when there was nothing to move; only the log tells the
    // two apart.
    return std::nullopt;
  }
  return old;
}

}  // namespace varnok::client::config
