#include "server/handle/prepare.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/log.h"
#include "server/rcon/server_host.h"
#include "server/startup/content_tables.h"
#include "server/startup/material_tables.h"
#include "server/startup/shared_setup.h"
#include "server/startup/sim_tables.h"
#include "server/startup/world_pre_pass.h"
#include "server/worldgen/workers.h"

namespace varnok::handle {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

std::set<std::string, std::less<>> failed_mods(const WorldMods& world) {
  std::set<std::string, std::less<>> ids;
  if (world.mods)
    for (const ModLoadFailure& failure : world.mods->failures) ids.insert(failure.mod_id);
  return ids;
}

// Every VM of the world as the log names them: the simulation's, then the
// generation workers' by thread name.
std::string vm_names(size_t workers) {
  std::string names = "simulation";
  for (size_t i = 0; i < workers; ++i) names += ", worldgen-" + std::to_string(i);
  return names;
}

// One line for each mod that failed to load, however many VMs refused it,
// naming them: the simulation's, and the generation workers' by thread name.
void log_load_failures(const WorldMods& world, const std::optional<worldgen::StartingWorkers>& workers) {
  std::map<std::string, std::string, std::less<>> vms;
  auto add = [&](const std::string& id, const std::string& vm) {
    std::string& names = vms[id];
    names += (names.empty() ? "" : ", ") + vm;
  };
  if (world.mods)
    for (const ModLoadFailure& failure : world.mods->failures) add(failure.mod_id, "simulation");
  if (workers)
    for (const auto& [id, indices] : workers->refused_by())
      for (uint64_t index : indices) add(id, "worldgen-" + std::to_string(index));
  for (const auto& [id, names] : vms) {
    const ModLoadFailure* failure = nullptr;
    if (world.mods)
      for (const ModLoadFailure& f : world.mods->failures)
        if (f.mod_id == id) failure = &f;
    if (failure != nullptr) {
      log_load_failure(id, failure->error, names);
    } else {
      log::error(kTarget, "mod failed to load in a generation worker and is disabled in every VM",
                 {{"mod_id", id}, {"vms", names}});
    }
  }
}

std::vector<wire::WelcomeMod> welcome_mods(const std::vector<ModDigestEntry>& digests) {
  std::vector<wire::WelcomeMod> mods;
  for (const ModDigestEntry& d : digests) mods.push_back({d.mod_id, d.version, d.content_digest});
  return mods;
}

// Each generation worker loads the same mod set into a VM of its own, with
// the options this world was settled on. Its mods' log lines count against
// the simulation VM's bound over time: a generator runs in every worker.
startup::ModVmLoader worker_loader(const ServerOptions& options, const TextPairs& world_options,
                                   std::shared_ptr<script::ModLogSeconds> log_seconds,
                                   std::shared_ptr<script::DisableNotice> notice, script::ModLedgerHandle ledger) {
  return [mods_path = *options.mods_path, enabled = options.enabled_mods, world_options, log_seconds,
          notice, ledger]() -> Result<script::ModVm> {
    auto loaded = load_mod_set(mods_path, enabled, script::ModVm::kGenerationMemoryLimit,
                               script::ModVm::kServerBudget, world_options, LoadFailureLog::ByCaller);
    if (!loaded.ok()) return loaded.error().to_error();
    script::ModVm vm = std::move(loaded->vm);
    vm.share_log_seconds(log_seconds);
    // A mod's time and deadline stops are kept for the world, whichever VM ran it.
    vm.share_ledger(ledger);
    // A mod this VM disables, the tick disables in every other.
    vm.disabled_mods()->set_notice(notice);
    auto closed = vm.close_registration();
    if (!closed.ok()) return closed.error().to_error();
    if (!loaded->failures.empty()) vm.release_disabled_mods_now();
    return vm;
  };
}

}  // namespace

Result<PreparedStart, StartError> prepare_start(const ServerOptions& options, WorldMods world, WorldStore store,
                                                uint64_t seed) {
  script::ModVm* vm = world.mods ? &world.mods->vm : nullptr;
  const ContentIndex& index = *world.content_index;
  const MaterialRegistry& registry = world.materials;
  const std::filesystem::path database = options.world_path / kWorldFile;

  startup::SharedStateParts parts;
  parts.materials = startup::build_material_table(vm, registry, store.translation(), index);
  parts.tools = tool_table(vm);
  parts.rules = startup::build_rule_tables(vm, registry, store.translation());
  startup::FluidTable fluids = startup::build_fluid_table(vm, registry);

  // Every VM has loaded the mods before the world starts: the generation
  // workers load theirs now, and a mod that one of them refused is disabled
  // in the simulation's VM too, before its pre-pass or any chunk could run it.
  const size_t worker_count = worldgen::worker_count();
  auto notice = std::make_shared<script::DisableNotice>(vm_names(vm != nullptr && options.mods_path ? worker_count : 0));
  if (vm != nullptr) vm->disabled_mods()->set_notice(notice);
  std::optional<worldgen::StartingWorkers> workers =
      vm != nullptr && options.mods_path
          ? startup::start_generation_workers(vm,
                                              startup::WorkerSetup{worker_loader(options, world.world_options, vm->log_seconds(), notice, vm->ledger()),
                                                                   fluids.ids, fluids.fluids, store.translation(),
                                                                   parts.rules.light},
                                              worker_count)
          : std::nullopt;
  log_load_failures(world, workers);
  log_mods_loaded(world, options);
  std::set<std::string, std::less<>> failed = failed_mods(world);
  if (workers) failed.insert(workers->refused_mods().begin(), workers->refused_mods().end());
  // What the refused mods made at load goes before the world runs.
  if (vm != nullptr && !failed.empty()) vm->release_disabled_mods_now();

  // Content tables.
  static const std::vector<modload::ResolvedMod> kNoMods;
  parts.content =
      startup::build_content_tables(vm, index, world.mods ? world.mods->load_order : kNoMods, failed);
  parts.cloud_deck = startup::build_cloud_deck(vm);
  parts.cue_bindings = startup::build_cue_bindings(vm);
  parts.hud_scripts = startup::build_hud_script_table(vm, index);
  startup::log_material_table(parts.materials);

  // The maps the world was shaped with, then the workers that generate from
  // them, told of every mod the simulation's VM disabled up to here.
  startup::run_world_pre_pass(store, vm);
  std::optional<worldgen::GenerationQueue> generation;
  if (workers)
    generation.emplace(
        startup::release_generation_workers(*vm, std::move(*workers), startup::load_maps_for_workers(store)));

  // Simulation tables.
  std::vector<script::BlockRule> block_rules;
  if (vm != nullptr) block_rules = vm->read_block_rules();
  std::vector<AbsorbRule> absorbers = startup::build_absorber_table(block_rules, registry, fluids.fluids);
  auto fluid_records = startup::build_fluid_records(store, fluids.fluids);
  if (!fluid_records.ok()) return StartError::store(database, fluid_records.error().to_error());
  parts.fluid_records = std::move(fluid_records).value();
  parts.sky = startup::build_sky_table(vm);
  parts.breaking = startup::build_breaking_rules(vm, registry, parts.rules.hardness.size());

  // Who the server is and who may come in.
  auto certificate = startup::load_certificate(options.cert_dir, options.world_path);
  if (!certificate.ok()) return StartError::certificate(certificate.error().to_error());
  auto identities =
      startup::load_identities(store, std::max<std::size_t>(options.recent_identities, options.max_players));
  if (!identities.ok()) return StartError::identities(identities.error().to_error());

  PreparedStart prepared;
  prepared.certificate = std::move(certificate).value();
  prepared.digests = world.digests;
  parts.mods = welcome_mods(world.digests);
  parts.material_mapping = startup::client_material_map(store.translation(), registry.names().size());
  parts.content_index = world.content_index;
  parts.identities = std::move(identities).value();
  parts.fingerprint = prepared.certificate.fingerprint;
  parts.world_seed = seed;
  parts.operators = startup::parse_operators(options.operators);
  auto allowlist = rcon::starting_allowlist(store, options);
  if (!allowlist.ok()) return StartError::store(database, allowlist.error().to_error());
  parts.allowlist = Allowlist{allowlist->enforced, std::move(allowlist->permitted)};
  parts.max_players = options.max_players;
  parts.view_distance = options.view_distance;
  parts.vertical_view_distance = options.vertical_view_distance;

  // What thread "simulation" works with, taken before the rules go into the
  // shared state.
  sim::SimulationArgs& args = prepared.args;
  args.seed = seed;
  args.domain_templates = std::move(fluids.domains);
  args.fluid_table = std::move(fluids.fluids);
  args.light_tables = parts.rules.light;
  args.fluid_absorbers = std::move(absorbers);
  args.passable = parts.rules.passable;
  args.washed_away = parts.rules.washes_away;
  args.friction = parts.rules.friction;
  args.material_names = parts.rules.mapped_names;
  args.materials = std::make_shared<const MaterialRegistry>(std::move(world.materials));
  if (generation) args.generation_queue.emplace(std::move(*generation));
  args.store.emplace(std::move(store));
  if (world.mods) args.mods.emplace(std::move(*world.mods));

  prepared.shared = startup::assemble_shared_state(std::move(parts));
  if (auto oversized = startup::oversized_join_message(prepared.shared->tables))
    return StartError::mods(Error(std::move(*oversized)));
  return prepared;
}

}  // namespace varnok::handle
