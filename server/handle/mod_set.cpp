/*
 * Turns a folder of mods into a script VM with the enabled ones loaded, or into a host error that
 * says what stopped it. The mods are scanned, narrowed to the enabled list, put in load order by
 * the resolver, given their world option values and then loaded one after another into a single
 * VM. An unreadable folder, a refused manifest under the strict policy, unresolved dependencies, a
 * VM that cannot be made or an unreadable init script ends the whole load. A mod that fails while
 * loading is only disabled and recorded, and the rest go on. Load times are kept in the result, so
 * slow mods can be logged from it afterwards.
 */
#include "server/handle/mod_set.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>

#include "core/log.h"
#include "core/modload/scan.h"
#include "core/script/error_reason.h"

namespace varnok::handle {
namespace {

constexpr std::string_view kTarget = "varnok_core::script::host";

// Null means the steady clock. The pointer is atomic because it is shared by the whole process;
// relaxed order is enough, since no other data is published through it.
std::atomic<LoadClock> load_clock{nullptr};

std::chrono::steady_clock::time_point load_now() {
  // Read once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  LoadClock clock = load_clock.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}


std::vector<modload::ScannedMod> enabled_only(std::vector<modload::ScannedMod> scanned,
                                              const std::optional<std::vector<std::string>>& enabled) {
  // No list enables every scanned mod, while an empty list enables none.
  if (!enabled) return scanned;
  std::vector<modload::ScannedMod> kept;
  for (modload::ScannedMod& mod : scanned)
    if (std::find(enabled->begin(), enabled->end(), mod.manifest.id) != enabled->end()) kept.push_back(std::move(mod));
  return kept;
}

// A misspelt id loads nothing; the caller names it, or the world starts
// without the mod and nobody says why.
std::vector<std::string> unknown_ids(const std::vector<modload::ScannedMod>& scanned,
                                     const std::optional<std::vector<std::string>>& enabled) {
  std::vector<std::string> unknown;
  if (!enabled) return unknown;
  for (const std::string& id : *enabled) {
    const bool found = std::any_of(scanned.begin(), scanned.end(),
                                   [&](const modload::ScannedMod& mod) { return mod.manifest.id == id; });
    // An id listed twice is reported once, in the order of the list.
    if (!found && std::find(unknown.begin(), unknown.end(), id) == unknown.end()) unknown.push_back(id);
  }
  return unknown;
}

// The folder of a mod whose manifest was refused.
std::filesystem::path folder_of(const modload::ModManifestError& bad) {
  // The error's path may be the manifest itself or the mod's folder; `manifest_file` below sorts
  // out the same two cases.
  return bad.path.filename() == "mod.toml" ? bad.path.parent_path() : bad.path;
}

// Whether a mod whose manifest was refused may be one the world enables:
// every mod is with no list; with one, a manifest that got as far as its id
// says, and one that did not may be any listed id no sound mod answers to.
bool may_be_enabled(const modload::ModManifestError& bad, const std::optional<std::vector<std::string>>& enabled,
                    const std::vector<std::string>& unknown) {
  if (!enabled) return true;
  if (!bad.id.empty()) return std::find(enabled->begin(), enabled->end(), bad.id) != enabled->end();
  // With `a` and `b` enabled and only `a` scanned soundly, `b` is unknown, so a broken folder
  // without an id might be it. With only `a` enabled nothing is unknown, and the folder can be
  // passed over.
  return !unknown.empty();
}

std::string manifest_file(const modload::ModManifestError& bad) {
  return (bad.path.filename() == "mod.toml" ? bad.path : bad.path / "mod.toml").string();
}

}  // namespace

void log_load_failure(const std::string& mod_id, const script::ScriptError& error, const std::string& vms) {
  // The `vms` field is left out altogether when there is nothing to put in it, rather than logged
  // empty.
  if (vms.empty()) {
    log::error(kTarget, kLoadFailureText,
               {{"mod_id", mod_id}, {"error", error.message()}, {"reason", script::logged_reason(error)}});
  } else {
    log::error(kTarget, kLoadFailureText,
               {{"mod_id", mod_id},
                {"error", error.message()},
                {"reason", script::logged_reason(error)},
                {"vms", vms}});
  }
}

void set_load_clock(LoadClock clock) { load_clock.store(clock, std::memory_order_relaxed); }

void log_slow_loads(const LoadedModSet& set) {
  for (const auto& [mod_id, took] : set.load_times) {
    // A load that takes exactly `kSlowModLoad` is already logged as slow.
    if (took < kSlowModLoad) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(took).count());
    log::warn(kTarget, "a mod took long to load", {{"mod_id", mod_id}, {"seconds", std::string(seconds)}});
  }
}

// Without a stated policy, a refused manifest that may belong to an enabled mod fails the set.
Result<LoadedModSet, script::HostError> load_mod_set(
    const std::filesystem::path& mods_path, const std::optional<std::vector<std::string>>& enabled_mods,
    uint64_t memory_limit, uint32_t instruction_budget,
    const std::vector<std::pair<std::string, std::string>>& world_options, LoadFailureLog failure_log) {
  return load_mod_set(mods_path, enabled_mods, memory_limit, instruction_budget, world_options, failure_log,
                      BadManifest::FailsTheSet);
}

Result<LoadedModSet, script::HostError> load_mod_set(
    const std::filesystem::path& mods_path, const std::optional<std::vector<std::string>>& enabled_mods,
    uint64_t memory_limit, uint32_t instruction_budget,
    const std::vector<std::pair<std::string, std::string>>& world_options, LoadFailureLog failure_log,
    BadManifest bad_manifest) {
  std::vector<modload::ModManifestError> bad_manifests;
  auto scanned = modload::manifest::scan_mods_dir(mods_path, &bad_manifests);
  if (!scanned.ok()) {
    script::HostError e;
    e.kind = script::HostError::Kind::ModsDirUnreadable;
    e.path = mods_path.string();
    e.cause = scanned.error().to_error();
    return e;
  }
  // Has to come before `scanned` is moved from below. A listed mod whose own manifest was refused
  // counts as unknown here too, since it is not among the scanned ones.
  std::vector<std::string> unknown = unknown_ids(*scanned, enabled_mods);
  if (bad_manifest == BadManifest::FailsTheSet) {
    // Only a mod the world would play stops the start; a broken folder the
    // world leaves out is named in the log and passed over.
    for (const modload::ModManifestError& bad : bad_manifests) {
      // The first such manifest ends the start, so later ones are not named in this error.
      if (may_be_enabled(bad, enabled_mods, unknown)) {
        script::HostError e;
        e.kind = script::HostError::Kind::ModsDirUnreadable;
        e.path = mods_path.string();
        std::string text = "cannot start with the mod in `" + folder_of(bad).string() + "`: mend `" +
                           manifest_file(bad) + "`, or move that folder out of `" + mods_path.string() +
                           "` to start without it";
        // The folder stops the start only because its id cannot be read and the world asks for
        // an id no other mod has: that id may as well be a typo in server.toml.
        if (enabled_mods && bad.id.empty()) {
          // Joins the ids as "`a`, `b`". There is at least one, because a manifest without an id
          // gets here under a list only when `unknown` is not empty.
          std::string ids;
          for (const std::string& id : unknown) ids += (ids.empty() ? "`" : ", `") + id + "`";
          text += "; it might be the mod `enabled_mods` in server.toml asks for as " + ids +
                  ", which no other mod has: if that id is misspelt, mend it there instead";
        }
        e.cause = Error(std::move(text), bad.to_error());
        return e;
      }
    }
  }
  std::vector<modload::ScannedMod> candidates = enabled_only(std::move(scanned).value(), enabled_mods);

  auto resolved = modload::resolve::resolve_mods(candidates);
  if (!resolved.ok()) {
    script::HostError e;
    e.kind = script::HostError::Kind::DepsUnresolved;
    e.cause = resolved.error().to_error();
    return e;
  }
  modload::LoadOrder order = std::move(resolved).value();
  for (const auto& [reference, replaced_by] : order.stood_aside)
    log::info(kTarget, "a reference mod stood aside for the mod that replaces it",
              {{"reference", reference}, {"replaced_by", replaced_by}});

  // Points into `candidates`, which must therefore stay alive and unchanged until the last mod is
  // loaded.
  std::map<std::string, const modload::ModManifest*> manifests;
  for (const modload::ScannedMod& mod : candidates) manifests.emplace(mod.manifest.id, &mod.manifest);

  std::vector<std::pair<std::string, modload::WorldOptionValue>> answers;
  for (const modload::ResolvedMod& mod : order.mods) {
    for (const modload::WorldOption& option : manifests.at(mod.id)->world_option) {
      // Option `size` of mod `caves` is looked up as `caves:size`, so two mods may use the same
      // option id.
      std::string key = mod.id + ":" + option.id;
      std::optional<std::string_view> value;
      // The first entry with the key wins. With none, `value` stays empty and the option itself
      // decides what that yields.
      for (const auto& [k, v] : world_options)
        if (k == key) {
          value = v;
          break;
        }
      answers.emplace_back(std::move(key), option.value_from_text(value));
    }
  }

  auto made = script::ModVm::create(memory_limit, instruction_budget);
  if (!made.ok()) return script::HostError::from(std::move(made).error());
  script::ModVm vm = std::move(made).value();
  // Recorded before the first mod loads, so the answers are already in the VM when init scripts
  // run.
  vm.record_world_options(answers);

  std::vector<ModLoadFailure> failures;
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> load_times;
  for (const modload::ResolvedMod& mod : order.mods) {
    auto source = script::read_init_script(mod.dir);
    // Unlike a failed load below, an init script that cannot be read gives up the whole set,
    // including mods already loaded.
    if (!source.ok()) return std::move(source).error();
    if (mod.reference)
      vm.reference_mods().insert(mod.id);
    else
      vm.reference_mods().erase(mod.id);
    // Dependencies and settings go in under the mod's id ahead of `load_mod`, so they are in place
    // for its init script.
    vm.set_mod_deps(mod.id, mod.dependencies);
    vm.install_manifest_settings(mod.id, manifests.at(mod.id)->setting);
    const auto started = load_now();
    auto loaded = vm.load_mod(mod.id, *source, mod.dir);
    // Taken before the result is looked at, so a mod that failed after a long load still has its
    // time in the list.
    load_times.emplace_back(mod.id, load_now() - started);
    if (!loaded.ok()) {
      script::ScriptError error = std::move(loaded).error();
      // Logging and disabling both read `error`, so they come before it is moved into `failures`.
      // Under any other policy nothing is logged here, and the caller has the failure in the
      // returned set.
      if (failure_log == LoadFailureLog::Each) log_load_failure(mod.id, error, {});
      vm.disabled_mods()->disable(mod.id, script::failure_text(error));
      failures.push_back({mod.id, std::move(error)});
    }
  }
  return LoadedModSet{std::move(order.stood_aside), std::move(order.mods), std::move(failures), std::move(answers),
                      std::move(vm), std::move(unknown), std::move(bad_manifests), std::move(load_times)};
}

}  // namespace varnok::handle
