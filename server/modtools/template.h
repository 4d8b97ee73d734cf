// Writing a new mod from the built-in template, and checking it alone the way
// `--check-mods` would.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "server/modtools/check.h"

namespace varnok::modtools {

struct CreateModOptions {
  std::string id;
  std::string name;
  std::string licence;
  std::string holder;

  // The defaults: the name made from the id, licence "MIT", holder
  // "<name> authors". Checks nothing.
  static CreateModOptions from_cli(std::string id, std::optional<std::string> name,
                                   std::optional<std::string> licence, std::optional<std::string> holder);
};

// "cool_blocks" → "Cool Blocks".
std::string display_name_from_id(std::string_view id);

struct CreateModError {
  enum class Kind { InvalidId, RefusedId, BadText, Exists, Write };
  Kind kind = Kind::InvalidId;
  std::string text;   // InvalidId, RefusedId: the id; BadText: "name", "licence" or "copyright holder"
  std::filesystem::path path;  // Exists, Write
  std::string io_error;        // Write: the system's text; RefusedId: why the id cannot be a mod's

  std::string message() const;
  Error to_error() const { return Error(message()); }
};

// Writes the template into `into`/<id> and gives that directory. Refuses
// before writing anything unless a write fails part-way; never overwrites.
Result<std::filesystem::path, CreateModError> write_mod_template(const CreateModOptions& options,
                                                                const std::filesystem::path& into);

// Checks the mod alone, on a copy in a fresh private directory under the
// temporary directory. An error (message only) when the check cannot run.
Result<ModCheckReport> check_new_mod(const std::filesystem::path& mod_dir);

// Copies the tree under `from` into `to` (created with its ancestors).
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace varnok::modtools
