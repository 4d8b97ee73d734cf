// The mod checker: would this directory of mods load cleanly on a live
// server? A server that meets a broken mod disables it and carries on; the
// checker turns those same failures into a report and a failing verdict,
// without opening or creating a world.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/error.h"

namespace varnok::modtools {

struct ModCheckFailure {
  std::string subject;  // a mod id, "<freeze>", "<tick>" or a block id
  std::string message;
};

struct ModCheckReport {
  std::vector<std::string> stood_aside;  // "`ref` stood aside for `mod`"
  std::vector<std::string> loaded;       // "id version", load order, failed mods left out
  std::vector<ModCheckFailure> failures;
  std::vector<std::string> blocks;  // by the material id the VM gave them
  std::vector<std::string> warnings;
  uint64_t ticks = 0;  // how many ticks of the mods' tick hooks ran

  bool usable() const { return failures.empty(); }
};

// Loads every mod of `dir` into a fresh VM (a mod with a bad manifest is a
// failure, the others are still checked), closes registration, cross-checks
// the block ids against a fresh material registry, builds the start-up
// tables the server builds from it, runs a fresh world's pre-pass and one
// tick. Whatever the server would log as an error or a warning meanwhile is
// a failure of the mod it names. An error (its message only) when the check
// cannot run at all. Writes nothing.
Result<ModCheckReport> check_mods_dir(const std::filesystem::path& dir);

// Prints the whole report to `out`, failures included. True when a mod failed.
bool print_mod_check_report(const std::filesystem::path& dir, const ModCheckReport& report, std::ostream& out);

// What the program prints when the check could not run.
void print_mod_check_error(const std::filesystem::path& dir, const Error& error, std::ostream& out);

// The `--check-mods` mode: checks `dir`, prints to `out`, gives the exit status.
int run_mod_check(const std::filesystem::path& dir, std::ostream& out);

}  // namespace varnok::modtools
