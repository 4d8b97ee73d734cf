/*
 * Collects the immediate subdirectories that hold a regular `mod.toml`, reads each manifest and
 * returns the mods sorted by id. The caller's `rejected` pointer decides whether a bad manifest
 * ends the scan or is set aside.
 */
#include "core/modload/scan.h"

#include <algorithm>
#include <system_error>

namespace varnok::modload::manifest {

Result<std::vector<ScannedMod>, ModManifestError> scan_mods_dir(const std::filesystem::path& mods_dir) {
  // With no list to collect into, the first unreadable manifest fails the whole scan.
  return scan_mods_dir(mods_dir, nullptr);
}

Result<std::vector<ScannedMod>, ModManifestError> scan_mods_dir(const std::filesystem::path& mods_dir,
                                                                std::vector<ModManifestError>* rejected) {
  namespace fs = std::filesystem;
  auto scan_error = [&](const std::error_code& ec) { return ModManifestError::scan(mods_dir, Error(ec.message())); };

  std::error_code ec;
  fs::directory_iterator it(mods_dir, ec);
  if (ec) return scan_error(ec);

  std::vector<ScannedMod> mods;
  // A failed `increment` sets `ec` and makes `it` the end iterator, so the check after the loop is
  // what reports it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return scan_error(ec);
    fs::path dir = mods_dir / it->path().filename();
    // Kept apart from `ec`, so an entry whose status cannot be read is skipped without failing the
    // scan.
    std::error_code meta;
    if (fs::status(dir, meta).type() != fs::file_type::directory) continue;
    if (fs::status(dir / "mod.toml", meta).type() != fs::file_type::regular) continue;
    auto manifest = read_manifest(dir);
    if (!manifest.ok()) {
      if (rejected == nullptr) return std::move(manifest).error();
      ModManifestError error = std::move(manifest).error();
      // Whoever lists it must be able to say which file to mend.
      if (error.path.empty()) error.path = dir / "mod.toml";
      rejected->push_back(std::move(error));
      continue;
    }
    mods.push_back(ScannedMod{std::move(manifest).value(), dir});
  }
  if (ec) return scan_error(ec);

  // Mods sharing an id are kept, in listing order, for `resolve_mods` to refuse.
  std::stable_sort(mods.begin(), mods.end(),
                   [](const ScannedMod& a, const ScannedMod& b) { return a.manifest.id < b.manifest.id; });
  return mods;
}

}  // namespace varnok::modload::manifest
