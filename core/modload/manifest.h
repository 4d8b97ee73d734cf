// A mod's `mod.toml`: the one thing about a mod known without running its Lua.
// `deserialize` reads the format strictly; `validate` applies every rule the format
// alone does not; `read_manifest` does both for a mod directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/modload/manifest_error.h"
#include "core/modload/theme.h"
#include "core/toml_error.h"
#include "core/modload/world_option.h"

namespace varnok::modload {

struct ModManifest {
  std::string id = {};
  std::string name = {};
  std::string version = {};                        // as written; SemVer 2.0.0 once validated
  std::vector<std::string> depends = {};           // "id" or "id <requirement>", as written
  std::vector<std::string> optional_depends = {};  // same form
  std::vector<std::string> provides = {};          // further ids this mod answers for
  std::vector<std::string> conflicts = {};         // ids of mods this mod replaces
  bool reference = false;                          // one of the engine's own reference mods
  std::string description = {};
  std::string license = {};
  std::vector<WorldOption> world_option = {};
  std::vector<ManifestSetting> setting = {};
  std::optional<Theme> theme = {};  // present when `[theme]` is, even if empty

  // The text of a manifest to a record, refusing unknown and repeated keys, values
  // of the wrong type and missing `id`, `name` or `version`, with line and column.
  // Applies no rule beyond the format.
  static Result<ModManifest, TomlError> deserialize(std::string_view text);

  // The rules in order, the first broken one reported: id, version, dependency
  // entries, provides, conflicts, world options, settings, theme, then `init.lua`
  // being a regular file in `dir` (links followed).
  Result<void, ModManifestError> validate(const std::filesystem::path& dir) const;

  friend bool operator==(const ModManifest&, const ModManifest&) = default;
};

namespace manifest {

// Reads `dir`/mod.toml as UTF-8, deserializes and validates it.
Result<ModManifest, ModManifestError> read_manifest(const std::filesystem::path& dir);

}  // namespace manifest
}  // namespace varnok::modload
