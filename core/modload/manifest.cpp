/*
 * Turns a mod's directory into a checked `ModManifest`. `read_manifest` reads `mod.toml`, refuses
 * text that is not UTF-8, deserializes it and then runs `validate` on the result. `validate` stops
 * at the first failure, so a manifest with several mistakes reports one at a time, in the order of
 * the checks.
 */
#include "core/modload/manifest.h"

#include <system_error>

#include "core/modload/file_io.h"
#include "core/modload/ids.h"
#include "core/semver.h"
#include "core/text.h"

namespace varnok::modload {

Result<void, ModManifestError> ModManifest::validate(const std::filesystem::path& dir) const {
  using E = ModManifestError;
  // The id goes first because the later errors use it to name the mod.
  if (!manifest::is_valid_id(id)) return E::bad_id(dir, id);
  if (auto reason = manifest::mod_id_refusal(id)) return E::refused_id(dir, id, std::move(*reason));
  if (!semver::Version::parse(version)) return E::bad_version(id, version);
  // Entries are parsed only to test them; the result is dropped and the strings stay as written.
  for (const auto* list : {&depends, &optional_depends})
    for (const std::string& entry : *list)
      if (!manifest::parse_requirement(entry)) return E::bad_requirement(id, entry);
  for (const std::string& alias : provides) {
    if (!manifest::is_valid_id(alias)) return E::bad_id(dir, alias);
    // A mod that answers for an id stands in its namespace.
    if (auto reason = manifest::mod_id_refusal(alias)) return E::refused_id(dir, alias, std::move(*reason));
  }
  for (const std::string& other : conflicts) {
    if (!manifest::is_valid_id(other)) return E::bad_id(dir, other);
    // Runs after the id rule, so a malformed name is reported as a bad id.
    if (other == id) return E::conflicts_with_itself(id);
  }
  for (std::size_t i = 0; i < world_option.size(); ++i)
    if (auto reason = check_world_option(world_option, i))
      return E::bad_world_option(id, world_option[i].id, std::move(*reason));
  for (std::size_t i = 0; i < setting.size(); ++i)
    if (auto reason = check_setting(setting, i)) return E::bad_setting(id, setting[i].id, std::move(*reason));
  if (theme) {
    auto checked = theme->validate();
    if (!checked.ok()) return E::bad_theme(id, std::move(checked).error());
  }
  // The `error_code` overload reports failure without throwing, and a failed lookup does not have
  // the regular type, so it counts as missing. A directory named `init.lua` is refused too, while
  // a symlink to a regular file passes.
  std::error_code ec;
  if (std::filesystem::status(dir / "init.lua", ec).type() != std::filesystem::file_type::regular)
    return E::missing_entry(id, dir);
  return {};
}

namespace manifest {

Result<ModManifest, ModManifestError> read_manifest(const std::filesystem::path& dir) {
  std::filesystem::path path = dir / "mod.toml";
  auto text = read_whole_file(path);
  if (!text.ok()) return ModManifestError::read(path, std::move(text).error());
  // Bad encoding is reported as a read error, before the parser sees the text.
  if (!is_valid_utf8(*text)) return ModManifestError::read(path, Error("the file is not valid UTF-8"));
  auto parsed = ModManifest::deserialize(*text);
  if (!parsed.ok()) return ModManifestError::parse(path, parsed.error().to_error());
  VARNOK_TRY(parsed->validate(dir));
  return std::move(parsed).value();
}

}  // namespace manifest
}  // namespace varnok::modload
