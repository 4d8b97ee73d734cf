// mods.toml and the client's mod list: every mod in the mods directory, each
// switched on unless the player switched it off.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/modload/manifest.h"

namespace varnok::client {

struct ModList {
  struct Entry {
    std::string id;
    modload::ModManifest manifest;  // name, description, settings, world options, theme
    std::filesystem::path dir;
    bool reference = false;  // an engine reference mod, listed after the others
    bool enabled = true;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Non-reference mods first, then reference mods, each group by id bytes.
  std::vector<Entry> mods;
  // Why the mods directory could not be listed; none when it was, or when it
  // does not exist.
  std::optional<std::string> problem;

  // The ids of the enabled mods, in list order.
  std::vector<std::string> enabled_names() const;

  friend bool operator==(const ModList&, const ModList&) = default;
};

struct ModSelection {
  std::vector<std::string> disabled;

  // Scans `mods_dir` and applies the ids that `path` switches off. Never fails:
  // an unreadable or malformed mods.toml switches nothing off.
  static ModList load(const std::filesystem::path& mods_dir, const std::filesystem::path& path);
  // Writes the ids of the disabled mods in list order, creating the directory.
  static Result<void> save(const ModList& list, const std::filesystem::path& path);
  // The document: "disabled = [...]" and a line feed.
  static Result<std::string> render(const ModList& list);
};

}  // namespace varnok::client
