/*
 * Turns the argument list into a Cli, or prints a message and ends the process. A table describes
 * the options, and parsing registers them by index, adds the rules on which may be combined, and
 * copies out those that were given. The table, the value array and the index checks share one
 * order, so a change to one must be carried through the others.
 */
#include "server/main/cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string_view>

#include "core/text.h"

namespace varnok::program {
namespace {

constexpr const char* kVersion = "0.4.2";

// One row of the table; a null `more` leaves the long help the same as the short one.
struct OptionText {
  const char* flag;
  const char* value_name;
  const char* short_help;
  const char* more;  // the long help's further paragraph, or null
};

// Declared in this order, and listed in the help in this order.
constexpr OptionText kOptions[] = {
    {"--config", "<path>", "Path to the server configuration file (TOML)",
     "Required unless `--check-mods` or `--create-mod` is given."},
    {"--check-mods", "<dir>", "Validate a mod directory and exit, without touching a world",
     "Loads, resolves, and runs the registration window in a dry-run sandbox. Exits 0 if every mod is usable and 1 "
     "otherwise, so CI can gate on it."},
    {"--create-mod", "<id>", "Start a new mod from the template and exit",
     "Writes `<dir>/<id>/`: the manifest, an init.lua touring the API, a texture, a sound, the editor config, and the "
     "API stubs and AGENTS.md vendored from `api/`. Then checks it the way `--check-mods` would, and exits 0 only if "
     "that check passes."},
    {"--into", "<dir>", "Where `--create-mod` puts the new directory. Default: here", nullptr},
    {"--name", "<name>", "The new mod's display name. Default: made from the id", nullptr},
    {"--license", "<spdx>", "The SPDX licence identifier the new mod's files carry. Default: MIT", nullptr},
    {"--copyright", "<holder>", "The copyright holder the new mod's headers name. Default: \"<name> authors\"",
     nullptr},
};

// The short help has no full stop of its own, so one is added before the further paragraph.
std::string help_text(const OptionText& option, bool long_help) {
  if (!long_help || option.more == nullptr) return option.short_help;
  return std::string(option.short_help) + ".\n\n" + option.more;
}

// CLI11 takes an empty returned string as a pass and any other as the error message.
const CLI::Validator kPath(
    [](std::string& value) { return value.empty() ? std::string("a path may not be empty") : std::string(); },
    "", "non-empty path");
const CLI::Validator kText(
    [](std::string& value) { return is_valid_utf8(value) ? std::string() : std::string("the value is not valid UTF-8"); },
    "", "UTF-8 text");

}  // namespace

Cli Cli::parse(int argc, char** argv) {
  // `-h` shows the short help, `--help` the long one.
  bool long_help = false;
  // Help texts are fixed when the options are added, before CLI11 parses anything, so the long
  // form has to be spotted here first. Arguments after `--` are no longer options and do not
  // count.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") break;
    if (std::string_view(argv[i]) == "--help") long_help = true;
  }

  CLI::App app("Headless Varnok voxel engine server", "server");
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", std::string("server ") + kVersion, "Print version");

  Cli cli;
  // CLI11 writes through references to these strings during the parse, so they must outlive it.
  std::string values[7];
  CLI::Option* options[7];
  for (size_t i = 0; i < 7; ++i) {
    const OptionText& text = kOptions[i];
    options[i] = app.add_option(text.flag, values[i], help_text(text, long_help))->type_name(text.value_name);
    // Indexes 0, 1 and 3 are `--config`, `--check-mods` and `--into`.
    bool is_path = i == 0 || i == 1 || i == 3;
    options[i]->check(is_path ? kPath : kText);
  }
  CLI::Option* config = options[0];
  CLI::Option* check_mods = options[1];
  CLI::Option* create_mod = options[2];
  config->excludes(check_mods);
  create_mod->excludes(config);
  create_mod->excludes(check_mods);
  // The last four options only make sense with `--create-mod`, and giving one without it is
  // refused.
  for (size_t i = 3; i < 7; ++i) options[i]->needs(create_mod);

  try {
    app.parse(argc, argv);
    // The rules above forbid combinations but do not demand a mode. Throwing inside the try sends
    // this case down the same exit path as CLI11's own errors.
    if (config->count() == 0 && check_mods->count() == 0 && create_mod->count() == 0) {
      throw CLI::RequiredError("--config (unless --check-mods or --create-mod is given)");
    }
  } catch (const CLI::ParseError& e) {
    // Help and version also arrive as exceptions, with status 0; CLI11's various error codes all
    // become 2.
    int status = app.exit(e);
    std::exit(status == 0 ? 0 : 2);
  }

  // The count tells whether an option was given, since an empty string alone could not show that
  // it was absent.
  auto take = [&](size_t i) -> std::optional<std::string> {
    if (options[i]->count() == 0) return std::nullopt;
    return values[i];
  };
  if (auto v = take(0)) cli.config = *v;
  if (auto v = take(1)) cli.check_mods = *v;
  cli.create_mod = take(2);
  if (auto v = take(3)) cli.into = *v;
  cli.name = take(4);
  cli.license = take(5);
  cli.copyright = take(6);
  return cli;
}

}  // namespace varnok::program
