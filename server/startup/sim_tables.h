// The generation workers, which load their mods before the world pre-pass
// and take jobs once it is done, and the tables the simulation and the
// joining clients still need after it: the fluid absorbers and the fluid
// records, the skies with the clock's start, the tools and their dig speeds,
// the inventory views and the default tool. Everything but the stored fluid
// ids is built without failing the start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/detgen/map.h"
#include "core/domain.h"
#include "core/error.h"
#include "core/light.h"
#include "core/material.h"
#include "core/persist/idmap.h"
#include "core/script/registry_readers.h"
#include "core/wire/content_tables.h"
#include "server/fluid/store.h"
#include "server/state/shared_state.h"
#include "server/state/sky_table.h"
#include "server/worldgen/queue.h"

namespace varnok {
class WorldStore;
namespace script {
class ModVm;
}
}  // namespace varnok

namespace varnok::startup {

// ---- Generation workers ------------------------------------------------------

// Loads the server's mod set into a fresh VM (the simulation's memory limit,
// budget and world options) and closes its registration window. The same
// loader the simulation's VM came from; its error becomes the worker's refusal.
using ModVmLoader = std::function<Result<script::ModVm>()>;

// The workers' factory: each worker loads its VM with `load`, records the
// run's fluid ids in it and lists the blocks its mods registered for the
// comparison with the simulation's; the world's maps go into the VM once the
// pre-pass has run.
worldgen::GeneratorFactory vm_generator_factory(ModVmLoader load,
                                                std::vector<std::pair<std::string, uint8_t>> fluid_ids);

struct WorkerSetup {
  ModVmLoader load_vm;
  // What the simulation's VM was given with `record_fluid_ids`.
  std::vector<std::pair<std::string, uint8_t>> fluid_ids;
  Fluids fluids;
  MaterialTranslation translation;
  // The simulation's light tables, for the chunks' light alone.
  LightTables light;
};

// Starts `count` workers (`worldgen::worker_count()`) when there is a mod VM
// and the count is above 0; none otherwise, with nothing logged. Each loads
// the mod set into a VM of its own; a mod that any of them refused to load
// is then disabled in `vm` as well (the start logs it, with the VMs that
// refused it), so that every VM runs the same mods whichever of them refused it. Workers that cannot start are an
// error "terrain will generate on the tick: …" and none: the simulation then
// generates on the tick.
std::optional<worldgen::StartingWorkers> start_generation_workers(script::ModVm* vm, WorkerSetup setup,
                                                                  uint64_t count);

// Lets the workers take jobs once the world pre-pass has run: every mod
// disabled in the simulation's VM by then (its disabled-set snapshot) is
// disabled in each worker first, and each installs `maps`
// (`load_maps_for_workers`).
worldgen::GenerationQueue release_generation_workers(script::ModVm& vm, worldgen::StartingWorkers workers,
                                                     std::vector<detgen::MapRecord> maps);

// ---- Fluids ------------------------------------------------------------------

// Indexed by runtime material id, as long as the highest absorbing material
// plus one; materials that drink nothing hold `AbsorbRule::None`. A rule
// whose block is unregistered is left out; an unknown `becomes` counts as
// none and an unknown fluid as fluid 0.
std::vector<AbsorbRule> build_absorber_table(std::span<const script::BlockRule> rules,
                                             const MaterialRegistry& registry, const Fluids& fluids);

// Brings the run's fluids and the world's `fluid_ids` into agreement (the
// store error ends the start), then one record per fluid a mod registered, in
// id order, drawn as its block's world material (engine:unknown when the world
// cannot number it).
Result<std::vector<wire::FluidEntry>, StoreError> build_fluid_records(WorldStore& store, Fluids& fluids);

// ---- Domains -----------------------------------------------------------------

// Registers the mods' domain templates; one the registry refuses is logged
// ("a mod's domain was refused", with its mod) and left out.
void register_domain_templates(DomainRegistry& registry, const std::vector<script::DomainEntry>& templates);

// ---- Skies -------------------------------------------------------------------

struct SkySetup {
  SkyTable table;
  uint32_t day_length_ticks = 0;
  // Where a fresh world's clock starts, in ticks.
  uint64_t start_of_day = 0;
};

// The world's clock follows one sky: the one registered without a domain, or,
// when every sky names a domain, the first in domain order. Both the day
// length and the start of the day come from that sky. Logs "a mod registered
// a sky" (`day_length_ticks`) when there is any sky.
SkySetup build_sky_table(script::ModVm* vm);

// ---- Tools, views and the default tool ----------------------------------------

struct BreakingRules {
  std::map<std::string, script::ToolSpec, std::less<>> tools;
  std::map<std::string, ToolRecord, std::less<>> tool_records;
  std::map<std::string, std::map<MaterialId, float>, std::less<>> tool_speeds;
  std::vector<ViewSize> views;
  std::optional<uint32_t> main_slots;
  uint32_t slot_grain = 1;
  std::set<std::string, std::less<>> reference_mods;
  std::optional<std::string> default_tool;
};

// Among the tools marked default: a tool of a mod outside `reference_mods`
// beats a reference mod's, then the lowest id wins. A tool's mod is its id
// up to the first ":".
std::optional<std::string> choose_default_tool(const std::map<std::string, script::ToolSpec, std::less<>>& tools,
                                               const std::set<std::string, std::less<>>& reference_mods);

// The tools with their speeds resolved against the block rules, the views
// ("inventory views registered"), the main view size ("the main inventory
// view is a fixed size"), the slot grain ("a right-click moves loose material
// in whole grains" above 1), the reference mods and the default tool; then
// "breaking rules built" (`hardness` = `hardness_entries`, `tools`).
BreakingRules build_breaking_rules(script::ModVm* vm, const MaterialRegistry& registry, size_t hardness_entries);

}  // namespace varnok::startup
