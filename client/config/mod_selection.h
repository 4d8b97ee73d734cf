// mods.toml and the client's mod list: every mod in the mods directory, each
// switched on unless the player switched it off.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/modload/manifest.h"
#include "core/script/disabled_mods.h"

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

  // What the server of the world hosted last made of these mods: the ones it
  // disabled, each with why (a view that follows that server while it runs),
  // and the enabled ids it found no mod for.
  struct Hosted {
    std::string world;
    script::DisabledModsHandle disabled;
    std::vector<std::string> unknown;
    friend bool operator==(const Hosted&, const Hosted&) = default;
  };

  // A folder of the mods directory whose mod.toml was refused: no world gets
  // it until the file is mended, but the rest of the folder still loads.
  struct Broken {
    std::filesystem::path file;  // its mod.toml
    std::string fault;           // the whole refusal, line and column included where the file has them
    friend bool operator==(const Broken&, const Broken&) = default;
  };

  // Non-reference mods first, then reference mods, each group by id bytes.
  std::vector<Entry> mods;
  // In the order the directory listed them.
  std::vector<Broken> broken;
  // Why the mods directory could not be listed; none when it was, or when it
  // does not exist.
  std::optional<std::string> problem;
  // The directory the list was scanned from; empty for a list made otherwise.
  std::filesystem::path dir;
  // None until a world is hosted.
  std::optional<Hosted> hosted;

  // The ids of the enabled mods, in list order.
  std::vector<std::string> enabled_names() const;

  friend bool operator==(const ModList&, const ModList&) = default;
};

struct ModSelection {
  std::vector<std::string> disabled;

  // Scans `mods_dir` and applies the ids that `path` switches off. Never fails:
  // an unreadable or malformed mods.toml switches nothing off.
  static ModList load(const std::filesystem::path& mods_dir, const std::filesystem::path& path);
  // `shown` scanned again from its directory: each mod still there keeps its
  // switch, a mod new there is on, a mod gone is dropped; the hosted report
  // stays.
  static ModList rescan(const ModList& shown);
  // Writes the ids of the disabled mods in list order, creating the directory.
  static Result<void> save(const ModList& list, const std::filesystem::path& path);
  // The document: "disabled = [...]" and a line feed.
  static Result<std::string> render(const ModList& list);
};

}  // namespace varnok::client
