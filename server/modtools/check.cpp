#include "server/modtools/check.h"

#include <ostream>
#include <system_error>

#include "core/material.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry_readers.h"
#include "core/script/runners/tick_hooks.h"
#include "server/handle/mod_set.h"

namespace varnok::modtools {
namespace {

std::string quoted(const std::filesystem::path& path) { return "`" + path.string() + "`"; }

// Each block must intern to the id the VM gave it: otherwise every block the
// mod places would be stored as another material.
void cross_check_blocks(script::ModVm& vm, ModCheckReport& report) {
  MaterialRegistry registry;
  for (const auto& block : vm.read_blocks()) {
    report.blocks.push_back(block.id);
    auto engine_id = registry.intern(block.id);
    if (engine_id.ok()) {
      if (*engine_id != block.material) {
        report.failures.push_back({block.id, "the engine would assign id " + std::to_string(*engine_id) +
                                                 " but the script VM handed out " + std::to_string(block.material) +
                                                 " — every block this mod places would be the wrong material"});
      }
    } else if (engine_id.error().kind == MaterialRegistryError::Kind::Reserved) {
      report.failures.push_back({block.id, "`" + block.id + "` is reserved by the engine and cannot be registered"});
    } else {
      report.failures.push_back(
          {block.id, "material id space exhausted at " + std::to_string(MaterialRegistry::kMaxMaterials) + " entries"});
    }
  }
}

}  // namespace

Result<ModCheckReport> check_mods_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  auto status = std::filesystem::status(dir, ec);
  if (ec || !std::filesystem::exists(status)) return Error("no such directory: " + quoted(dir));
  if (!std::filesystem::is_directory(status)) return Error(quoted(dir) + " is not a directory");

  // Loaded exactly as a server start would, with every mod enabled and no
  // world option chosen, so a failure here is one the server would meet.
  auto loaded = handle::load_mod_set(dir, std::nullopt, script::ModVm::kServerMemoryLimit,
                                     script::ModVm::kServerBudget, {});
  if (!loaded.ok()) return Error(loaded.error().to_error().to_string());
  handle::LoadedModSet& set = *loaded;

  ModCheckReport report;
  for (const auto& [reference, replaced_by] : set.stood_aside) {
    report.stood_aside.push_back("`" + reference + "` stood aside for `" + replaced_by + "`");
  }
  for (const auto& mod : set.load_order) report.loaded.push_back(mod.id + " " + mod.version.to_string());
  for (const auto& failure : set.failures) {
    report.failures.push_back({failure.mod_id, script::failure_text(failure.error)});
  }

  script::ModVm& vm = set.vm;
  if (auto frozen = vm.close_registration(); !frozen.ok()) {
    report.failures.push_back({"<freeze>", script::failure_text(frozen.error())});
    return report;
  }
  auto ticked = vm.run_on_tick(1);
  if (!ticked.ok()) {
    report.failures.push_back({"<tick>", script::failure_text(ticked.error())});
  } else {
    for (const auto& failure : *ticked) {
      report.failures.push_back({failure.mod_id, "failed on its first tick: " + script::failure_text(failure.error)});
    }
  }
  cross_check_blocks(vm, report);

  if (report.blocks.empty()) report.warnings.push_back("no blocks registered; this mod set has no placeable content");
  if (report.loaded.empty()) report.warnings.push_back("no mods found under " + quoted(dir));
  return report;
}

bool print_mod_check_report(const std::filesystem::path& dir, const ModCheckReport& report, std::ostream& out,
                            std::ostream& err) {
  out << "checking mods in " << quoted(dir) << "\n";
  if (report.loaded.empty()) {
    out << "  no mods loaded\n";
  } else {
    out << "  " << report.loaded.size() << " mod(s) loaded, in order:\n";
    for (const auto& line : report.loaded) out << "    " << line << "\n";
  }
  for (const auto& line : report.stood_aside) out << "  reference mod " << line << "\n";
  if (!report.blocks.empty()) {
    out << "  " << report.blocks.size() << " block(s) registered:\n";
    for (size_t i = 0; i < report.blocks.size(); ++i) {
      out << "    " << report.blocks[i] << " (id " << i + 2 << ")\n";
    }
  }
  for (const auto& warning : report.warnings) out << "  warning: " << warning << "\n";
  if (report.failures.empty()) {
    out << "OK\n";
    out.flush();
    return false;
  }
  out.flush();
  err << "  " << report.failures.size() << " mod(s) FAILED:\n";
  for (const auto& failure : report.failures) err << "    " << failure.subject << ": " << failure.message << "\n";
  err << "FAILED — these mods would be silently disabled on a live server (charter rule 10), which is exactly "
         "what this command exists to surface.\n";
  err.flush();
  return true;
}

void print_mod_check_error(const std::filesystem::path& dir, const Error& error, std::ostream& err) {
  err << "checking mods in " << quoted(dir) << "\n  " << error.message() << "\nFAILED\n";
  err.flush();
}

}  // namespace varnok::modtools
