// Why a mod directory or its manifest is unusable. The texts reach mod authors and
// players unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace varnok::modload {

struct ModManifestError {
  enum class Kind {
    ConflictsWithItself,
    Read,
    Parse,
    BadId,
    RefusedId,
    BadTheme,
    BadWorldOption,
    BadSetting,
    BadVersion,
    BadRequirement,
    MissingEntry,
    Scan,
  };
  Kind kind;
  std::filesystem::path path;   // Read, Parse: mod.toml; BadId, MissingEntry: the mod; Scan: the mods directory
  std::string id;               // the mod id (for BadId and RefusedId the offending text)
  std::string version;          // BadVersion
  std::string requirement;      // BadRequirement
  std::string option;           // BadWorldOption
  std::string setting;          // BadSetting
  std::string reason;           // BadWorldOption, BadSetting, BadTheme, RefusedId
  std::optional<Error> source;  // Read, Scan: the I/O error; Parse: the TOML reader's error

  static ModManifestError read(std::filesystem::path path, Error source);
  static ModManifestError parse(std::filesystem::path path, Error source);
  static ModManifestError scan(std::filesystem::path path, Error source);
  static ModManifestError bad_id(std::filesystem::path dir, std::string id);
  // An id that keeps the id rule but cannot name a mod, and why.
  static ModManifestError refused_id(std::filesystem::path dir, std::string id, std::string reason);
  static ModManifestError bad_version(std::string id, std::string version);
  static ModManifestError bad_requirement(std::string id, std::string requirement);
  static ModManifestError conflicts_with_itself(std::string id);
  static ModManifestError bad_world_option(std::string id, std::string option, std::string reason);
  static ModManifestError bad_setting(std::string id, std::string setting, std::string reason);
  static ModManifestError bad_theme(std::string id, std::string reason);
  static ModManifestError missing_entry(std::string id, std::filesystem::path dir);

  // The error's own text, without causes.
  std::string message() const;
  // The variant name and its fields by name: `BadId { path: "mods/x", id: "X" }`.
  std::string debug() const;
  Error to_error() const;
};

}  // namespace varnok::modload
