// Finding the mods in a mods directory: one sub-directory per mod.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.h"
#include "core/modload/manifest.h"
#include "core/modload/manifest_error.h"

namespace varnok::modload {

struct ScannedMod {
  ModManifest manifest = {};       // has passed every manifest rule
  std::filesystem::path dir = {};  // the mods directory joined with the entry's name
};

namespace manifest {

// Every entry of `mods_dir` that is a directory (links followed) holding a regular
// `mod.toml`, read and checked, sorted by id bytes (stable: equal ids keep listing
// order). Other entries are passed over silently. One bad manifest fails the scan.
Result<std::vector<ScannedMod>, ModManifestError> scan_mods_dir(const std::filesystem::path& mods_dir);

// The same, except that with `rejected` given a mod whose manifest is bad is
// left out and its error appended there, so the other mods still are read.
Result<std::vector<ScannedMod>, ModManifestError> scan_mods_dir(const std::filesystem::path& mods_dir,
                                                                std::vector<ModManifestError>* rejected);

}  // namespace manifest
}  // namespace varnok::modload
