// Where the client keeps what belongs to the player: the data directory, the
// two settings files an installed client must keep out of its install (an
// update replaces the install), and paths that the settings name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace varnok::client::config {

// The default data directory: $XDG_DATA_HOME/varnok, else ~/.local/share/varnok,
// else the relative "varnok-data". Creates nothing.
std::filesystem::path data_dir();

// Where "client.toml" or "bindings.toml" is read and written. An installed
// client keeps them in the default data directory, copying a file left in the
// install ("current", then "previous") there the first time; a client that is
// not installed finds them with `resolve_path`.
std::filesystem::path settings_path(std::string_view name);
// The same with the install root and data directory given.
std::filesystem::path settings_path_in(std::string_view name, const std::optional<std::filesystem::path>& install_root,
                                       const std::filesystem::path& data_dir);

// An absolute path unchanged; a relative one beside the executable when
// anything exists there, else under the working directory.
std::filesystem::path resolve_path(const std::filesystem::path& path);
std::filesystem::path resolve_path_in(const std::filesystem::path& path,
                                      const std::optional<std::filesystem::path>& exe_dir,
                                      const std::optional<std::filesystem::path>& working_dir);
// Where `resolve_path` looks, in its order, for the player to be told: beside the executable,
// then under the working directory; an absolute path only at itself.
std::vector<std::filesystem::path> resolve_places(const std::filesystem::path& path);

// Moves a data directory left under the old name ("vornak", "vornak-data")
// into place when `dir` (named "varnok" or "varnok-data") does not exist yet.
// Gives the old path when it moved it.
std::optional<std::filesystem::path> carry_old_data_dir(const std::filesystem::path& dir);

}  // namespace varnok::client::config
