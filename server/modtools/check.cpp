#include "server/modtools/check.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>

#include "core/content_index.h"
#include "core/log.h"
#include "core/material.h"
#include "core/persist/idmap.h"
#include "core/script/error_reason.h"
#include "core/script/mod_vm.h"
#include "core/script/registry_readers.h"
#include "core/script/runners/tick_hooks.h"
#include "server/handle/mod_set.h"
#include "server/handle/open_world.h"
#include "server/startup/content_tables.h"
#include "server/startup/material_tables.h"
#include "server/startup/sim_tables.h"
#include "server/modtools/template.h"

namespace varnok::modtools {
namespace {

std::string quoted(const std::filesystem::path& path) { return std::string("`").append(path.string()) + "`"; }

// Each block must intern to the id the VM gave it: otherwise every block the
// mod places would be stored as another material.
void cross_check_blocks(script::ModVm& vm, MaterialRegistry& registry, ModCheckReport& report) {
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

// The mod an event of the start-up tables is about: the one it names, else
// the namespace of the block or fluid it names.
std::string subject_of(const log::Event& event) {
  if (auto mod = event.field("mod_id")) return *mod;
  for (const char* field : {"block", "fluid", "material", "tool"}) {
    if (auto id = event.field(field); id && id->find(':') != std::string::npos) return id->substr(0, id->find(':'));
  }
  return "<start>";
}

std::string finding_text(const log::Event& event) {
  std::string text = event.level == log::Level::Warn ? "warning: " : "error: ";
  text += event.message;
  std::string details;
  for (const log::Field& field : event.fields) {
    if (field.name == "mod_id") continue;
    details += (details.empty() ? "" : ", ") + field.name + " `" + field.value + "`";
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

// The tables a server start builds from the frozen VM, built the same way,
// so that the same missing files and refused registrations are met.
void build_start_tables(handle::LoadedModSet& set, const MaterialRegistry& registry, ModCheckReport& report) {
  script::ModVm* vm = &set.vm;
  ContentIndex index;
  const std::vector<script::HudScriptEntry> huds = vm->read_hud_scripts();
  for (const modload::ResolvedMod& mod : set.load_order) {
    std::vector<std::string> scripts;
    for (const script::HudScriptEntry& hud : huds)
      if (hud.mod_id == mod.id) scripts.push_back(hud.file);
    auto digest = index.add_mod(mod.id, mod.dir, scripts);
    if (!digest.ok()) {
      report.failures.push_back({mod.id, "its files cannot be indexed, so the server would push none of them: " +
                                             digest.error().message()});
    }
  }
  const MaterialTranslation translation = MaterialTranslation::identity();
  startup::build_material_table(vm, registry, translation, index);
  handle::tool_table(vm);
  const startup::RuleTables rules = startup::build_rule_tables(vm, registry, translation);
  const startup::FluidTable fluids = startup::build_fluid_table(vm, registry);
  std::set<std::string, std::less<>> failed;
  for (const auto& failure : set.failures) failed.insert(failure.mod_id);
  startup::build_content_tables(vm, index, set.load_order, failed);
  startup::build_cloud_deck(vm);
  startup::build_cue_bindings(vm);
  startup::build_hud_script_table(vm, index);
  startup::build_absorber_table(vm->read_block_rules(), registry, fluids.fluids);
  DomainRegistry domains;
  startup::register_domain_templates(domains, fluids.domains);
  startup::build_sky_table(vm);
  startup::build_breaking_rules(vm, registry, rules.hardness.size());
}

// What the server would log as an error or a warning from the check's whole
// run (loading, the freeze, the tables, the pre-pass, the ticks) becomes a
// failure of the mod it names, each finding once. The notices a VM logs as it
// disables a mod are left out: the failure that disabled it is already in
// the report, in the words of the step that met it.
class Findings {
 public:
  void take(ModCheckReport& report, const std::set<std::string, std::less<>>& disabled = {}) {
    const std::vector<log::Event> events = capture_.events();
    for (; taken_ < events.size(); ++taken_) {
      const log::Event& event = events[taken_];
      if (event.level != log::Level::Error && event.level != log::Level::Warn) continue;
      const std::string subject = subject_of(event);
      if (event.level == log::Level::Error && disabled.contains(subject)) continue;
      // A bound met again each second is one finding.
      std::string text = finding_text(event);
      if (!said_.emplace(subject, text).second) continue;
      report.failures.push_back({subject, std::move(text)});
    }
  }

 private:
  log::Capture capture_;
  size_t taken_ = 0;
  std::set<std::pair<std::string, std::string>> said_;
};

// The pre-pass a fresh world runs once before its first chunk and first tick.
void run_pre_pass(script::ModVm& vm, ModCheckReport& report, Findings& findings) {
  auto ran = vm.run_world_init();
  std::set<std::string, std::less<>> disabled;
  if (!ran.ok()) {
    report.failures.push_back({"<pre-pass>", script::failure_text(ran.error())});
  } else {
    for (const auto& [mod_id, error] : *ran) {
      disabled.insert(mod_id);
      report.failures.push_back({mod_id, "failed in the world pre-pass: " + script::failure_text(error)});
    }
  }
  findings.take(report, disabled);
}

// The mods' tick hooks, once, with one tick elapsed.
void run_first_tick(script::ModVm& vm, ModCheckReport& report, Findings& findings) {
  auto ticked = vm.run_on_tick(1);
  report.ticks = 1;
  if (!ticked.ok()) {
    report.failures.push_back({"<tick>", script::failure_text(ticked.error())});
    findings.take(report);
    return;
  }
  std::set<std::string, std::less<>> disabled;
  for (const auto& failure : *ticked) {
    disabled.insert(failure.mod_id);
    report.failures.push_back({failure.mod_id, "failed on its first tick: " + script::failure_text(failure.error)});
  }
  findings.take(report, disabled);
}

// Named by its directory, as its manifest cannot be trusted for an id.
std::string bad_manifest_subject(const modload::ModManifestError& error) {
  std::filesystem::path mod = error.path.filename() == "mod.toml" ? error.path.parent_path() : error.path;
  return mod.filename().string();
}

}  // namespace

Result<ModCheckReport> check_mods_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  auto status = std::filesystem::status(dir, ec);
  if (ec || !std::filesystem::exists(status)) return Error("no such directory: " + quoted(dir));
  if (!std::filesystem::is_directory(status)) return Error(quoted(dir) + " is not a directory");

  Findings findings;
  // Loaded exactly as a server start would, with every mod enabled and no
  // world option chosen, so a failure here is one the server would meet.
  auto loaded = handle::load_mod_set(dir, std::nullopt, script::ModVm::kServerMemoryLimit,
                                     script::ModVm::kServerBudget, {}, handle::LoadFailureLog::ByCaller,
                                     handle::BadManifest::LeaveOut);
  if (!loaded.ok()) return Error(loaded.error().to_error().to_string());
  handle::LoadedModSet& set = *loaded;

  ModCheckReport report;
  for (const auto& bad : set.bad_manifests) {
    report.failures.push_back({bad_manifest_subject(bad), bad.to_error().to_string()});
  }
  for (const auto& [reference, replaced_by] : set.stood_aside) {
    report.stood_aside.push_back("`" + reference + "` stood aside for `" + replaced_by + "`");
  }
  for (const auto& mod : set.load_order) {
    // A mod whose init.lua failed is not loaded: it is named under FAILED.
    const bool failed = std::any_of(set.failures.begin(), set.failures.end(),
                                    [&](const handle::ModLoadFailure& f) { return f.mod_id == mod.id; });
    if (!failed) report.loaded.push_back(mod.id + " " + mod.version.to_string());
  }
  for (const auto& failure : set.failures) {
    report.failures.push_back({failure.mod_id, script::failure_text(failure.error)});
  }
  findings.take(report);

  script::ModVm& vm = set.vm;
  if (auto frozen = vm.close_registration(); !frozen.ok()) {
    report.failures.push_back({"<freeze>", script::failure_text(frozen.error())});
    findings.take(report);
    return report;
  }
  findings.take(report);
  MaterialRegistry registry;
  cross_check_blocks(vm, registry, report);
  build_start_tables(set, registry, report);
  findings.take(report);
  run_pre_pass(vm, report, findings);
  run_first_tick(vm, report, findings);

  if (report.blocks.empty()) report.warnings.push_back("no blocks registered; this mod set has no placeable content");
  if (set.load_order.empty()) report.warnings.push_back("no mods found under " + quoted(dir));
  return report;
}

bool print_mod_check_report(const std::filesystem::path& dir, const ModCheckReport& report, std::ostream& out) {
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
  out << "  ran " << report.ticks << " tick(s) of the mods' tick hooks\n";
  for (const auto& warning : report.warnings) out << "  warning: " << warning << "\n";
  if (report.failures.empty()) {
    out << "OK\n";
    out.flush();
    return false;
  }
  std::set<std::string_view> failed;
  for (const auto& failure : report.failures) failed.insert(failure.subject);
  out << "  " << failed.size() << " mod(s) FAILED:\n";
  for (const auto& failure : report.failures) {
    // A message of several lines (a parse error's excerpt, its causes) stays
    // under its mod.
    std::string message = failure.message;
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 1)) {
      message.insert(at + 1, "      ");
    }
    out << "    " << failure.subject << ": " << message << "\n";
  }
  out << "FAILED — a live server would disable each mod that fails to load or errs in a hook and leave out each "
         "broken file or registration, saying so only in its log; a bad manifest stops it from starting when the world "
         "enables that mod.\n";
  out.flush();
  return true;
}

void print_mod_check_error(const std::filesystem::path& dir, const Error& error, std::ostream& out) {
  out << "checking mods in " << quoted(dir) << "\n  " << error.message() << "\nFAILED\n";
  out.flush();
}

int run_mod_check(const std::filesystem::path& dir, std::ostream& out) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir / "mod.toml", ec)) {
    // Run from inside a mod, as an author at work is: the folder is that mod,
    // not a folder of mods, and checking it as the latter would find nothing.
    std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
    if (ec) whole = dir;
    out << quoted(dir) << " holds a mod.toml, so it is one mod's own folder: checking that mod alone (to check it "
        << "beside other mods, run the check on the folder that holds them all)\n";
    auto report = check_new_mod(whole);
    if (!report.ok()) {
      print_mod_check_error(dir, report.error(), out);
      return 1;
    }
    return print_mod_check_report(dir, *report, out) ? 1 : 0;
  }
  auto report = check_mods_dir(dir);
  if (!report.ok()) {
    print_mod_check_error(dir, report.error(), out);
    return 1;
  }
  return print_mod_check_report(dir, *report, out) ? 1 : 0;
}

}  // namespace varnok::modtools
