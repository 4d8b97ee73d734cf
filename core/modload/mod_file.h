// Reading a file that a mod names by a path relative to its directory (a theme's
// font or frame picture, an asset to push), for sending to clients. The file must
// be inside the mod's directory after links are resolved: a mod could otherwise
// ship a link to, say, the world's server key and have it sent to every client.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok::modload {

struct ModFileError {
  enum class Kind {
    Outside,  // the path leaves the mod's directory, by its text or through a link
    Read,     // the file is missing, not a regular file, or unreadable
  };
  Kind kind;
  std::string relative;         // the path as the mod wrote it
  std::filesystem::path path;   // Outside: the mod directory; Read: the file
  std::optional<Error> source;  // Read: the system error

  std::string message() const;
  Error to_error() const;
};

// The bytes of `relative` (components split at `/` and `\`) inside `mod_dir`.
// Refuses what the lexical rule refuses (absolute paths, drives, `..`), and any
// path whose canonical form is not below the canonical mod directory.
Result<std::string, ModFileError> read_mod_file(const std::filesystem::path& mod_dir, std::string_view relative);

// The same checks without the read: the resolved (canonical) path of a regular file inside
// `mod_dir`, for readers that judge the file's size first.
Result<std::filesystem::path, ModFileError> resolve_mod_file(const std::filesystem::path& mod_dir,
                                                             std::string_view relative);

}  // namespace varnok::modload
