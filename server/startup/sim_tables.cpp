/*
 * Turns what the mods registered in a script VM into plain tables, and runs the start of the
 * terrain workers in two phases. Starting loads a VM per worker and carries any worker's refusal
 * of a mod back into the simulation's VM; releasing then sends the disabled set and the maps the
 * other way and yields the job queue. Whatever should disable a mod for the workers has to happen
 * before the release. Entries that don't resolve are skipped or given a fallback value, so one bad
 * registration does not cost the others.
 */
#include "server/startup/sim_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/inventory/dig.h"
#include "core/log.h"
#include "core/persist/store.h"
#include "core/script/api/tool_speeds.h"
#include "core/script/mod_vm.h"
#include "core/sky.h"
#include "server/startup/content_tables.h"
#include "server/world/sim_generator.h"

namespace varnok::startup {
namespace {

// The VM lives beside the generator that borrows it, for the worker's life.
class OwnedVmGenerator final : public world::ChunkGenerator {
 public:
  explicit OwnedVmGenerator(script::ModVm vm)
      : vm_(std::make_unique<script::ModVm>(std::move(vm))), generator_(vm_.get()) {}

  world::GeneratedTerrain generate_with_fluid(std::string_view domain, uint64_t seed, ChunkPos pos) override {
    return generator_.generate_with_fluid(domain, seed, pos);
  }
  world::Tint chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos) override {
    return generator_.chunk_tint(domain, seed, pos);
  }
  std::optional<wire::ChunkFog> chunk_fog(std::string_view domain, uint64_t seed, ChunkPos pos) override {
    return generator_.chunk_fog(domain, seed, pos);
  }
  void disable_mod(std::string_view mod_id) override { generator_.disable_mod(mod_id); }
  std::vector<std::string> disabled_mods() override { return generator_.disabled_mods(); }
  // The VM sits on the heap and is never replaced, so this reference holds for as long as the
  // generator object lives, even when the pointer owning that object is moved.
  script::ModVm& vm() { return *vm_; }

 private:
  // Has to stay declared before `generator_`, which is built from this pointer: members are
  // initialised in declaration order and destroyed in reverse, so the VM also outlives its
  // borrower.
  std::unique_ptr<script::ModVm> vm_;
  world::SimGenerator generator_;
};

// Lists the blocks of the simulation's VM and of each worker's VM in the same form, which is what
// makes the two comparable.
std::vector<worldgen::MaterialEntry> block_list(script::ModVm& vm) {
  std::vector<worldgen::MaterialEntry> out;
  for (script::BlockListEntry& block : vm.read_blocks()) out.push_back({std::move(block.id), block.material});
  return out;
}

// day length x start time, held to the tick counter's range; negative or NaN is 0.
uint64_t start_tick(uint32_t day_length, float start_time) {
  const double ticks = static_cast<double>(day_length) * static_cast<double>(start_time);
  // The negated test also catches NaN, for which `ticks <= 0.0` would be false.
  if (!(ticks > 0.0)) return 0;
  // The literal is 2^64, one past the largest tick. The check has to precede the cast, since
  // converting a double that large to uint64_t is undefined; an infinite start time ends up here
  // too.
  if (ticks >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // Fractions are dropped: 24000 x 0.25 gives 6000, and 3 x 0.5 gives 1.
  return static_cast<uint64_t>(ticks);
}

// Without a ":" the whole id is the mod, since `find` returns npos: "m:pick" gives "m" and "plain"
// gives "plain". The result points into `id`'s text and must not outlive it.
std::string_view mod_of(std::string_view id) { return id.substr(0, id.find(':')); }

}  // namespace

worldgen::GeneratorFactory vm_generator_factory(ModVmLoader load,
                                                std::vector<std::pair<std::string, uint8_t>> fluid_ids) {
  // The lambda owns the loader and the fluid ids and can run once per worker, so its body copies
  // or calls them and never moves them out.
  return [load = std::move(load), fluid_ids = std::move(fluid_ids)](uint64_t) -> Result<worldgen::WorkerGenerator> {
    auto loaded = load();
    if (!loaded.ok()) return std::move(loaded).error();
    script::ModVm vm = std::move(loaded).value();
    vm.record_fluid_ids(fluid_ids);
    // Read before the VM is moved into its generator; `vm` is not usable after that.
    std::vector<worldgen::MaterialEntry> materials = block_list(vm);
    auto generator = std::make_unique<OwnedVmGenerator>(std::move(vm));
    // Refers to the VM in its final place. Moving `generator` below passes on the pointer and not
    // the object, so the map installer's reference stays good while that generator exists.
    script::ModVm& owned = generator->vm();
    return worldgen::WorkerGenerator{
        std::move(generator), std::move(materials),
        [&owned](const std::vector<detgen::MapRecord>& maps) { owned.install_saved_maps(maps); }};
  };
}

std::optional<worldgen::StartingWorkers> start_generation_workers(script::ModVm* vm, WorkerSetup setup,
                                                                  uint64_t count) {
  if (vm == nullptr || count == 0) return std::nullopt;
  worldgen::WorkerConfig config;
  config.materials = block_list(*vm);
  config.fluid_table = std::move(setup.fluids);
  config.translation = std::move(setup.translation);
  config.light_tables = std::make_shared<const LightTables>(std::move(setup.light));
  config.make_generator = vm_generator_factory(std::move(setup.load_vm), std::move(setup.fluid_ids));
  auto started = worldgen::start_workers(config, count);
  if (!started.ok()) {
    log::error(kLogTarget, "terrain will generate on the tick: " + started.error().message());
    return std::nullopt;
  }
  // Mods the simulation had already disabled keep their own entry and reason. With "a" disabled
  // here and "a" and "heavy" refused by workers, only "heavy" is disabled now. The binary search
  // relies on the snapshot being sorted.
  const std::vector<std::string> own = vm->shared_table_snapshot();
  for (const std::string& id : started->refused_mods()) {
    if (std::binary_search(own.begin(), own.end(), id)) continue;
    vm->disabled_mods()->disable(id, "mod `" + id + "` failed to load in a generation worker");
  }
  return std::optional<worldgen::StartingWorkers>(std::move(started).value());
}

worldgen::GenerationQueue release_generation_workers(script::ModVm& vm, worldgen::StartingWorkers workers,
                                                     std::vector<detgen::MapRecord> maps) {
  // The snapshot is taken at this call, so it includes mods disabled during the pre-pass.
  return workers.release(vm.shared_table_snapshot(), std::move(maps));
}

std::vector<AbsorbRule> build_absorber_table(std::span<const script::BlockRule> rules,
                                             const MaterialRegistry& registry, const Fluids& fluids) {
  std::vector<AbsorbRule> table;
  for (const script::BlockRule& rule : rules) {
    if (rule.absorbs.rate == 0) continue;
    auto id = registry.id_of(rule.block);
    if (!id) continue;
    AbsorbRule entry;
    entry.rate = rule.absorbs.rate;
    // A rule counts as plain drinking until its `becomes` resolves to a registered material.
    entry.kind = AbsorbRule::Drinks;
    if (rule.absorbs.becomes) {
      if (auto becomes = registry.id_of(*rule.absorbs.becomes)) {
        entry.kind = AbsorbRule::DrinksAndBecomes;
        entry.becomes = *becomes;
      }
    }
    // The filter stays on even when the fluid is unknown. Fluid ids start at 1, so 0 names no
    // registered fluid, whereas dropping the filter would lift the restriction altogether.
    if (rule.absorbs.fluid) {
      entry.has_filter = true;
      entry.filter = fluids.id_of(*rule.absorbs.fluid).value_or(0);
    }
    // Rules come in any material order, so the table only ever grows: material 2 makes it 3 long,
    // material 4 then makes it 5, and slot 3 keeps the default entry. A later rule for the same
    // block replaces the earlier one.
    if (table.size() <= *id) table.resize(size_t{*id} + 1);
    table[*id] = entry;
  }
  return table;
}

Result<std::vector<wire::FluidEntry>, StoreError> build_fluid_records(WorldStore& store, Fluids& fluids) {
  // Has to run before the definitions and placeholders are read, because it may change `fluids`.
  VARNOK_TRY(store.load_fluid_ids(fluids));
  std::vector<wire::FluidEntry> out;
  const MaterialTranslation& translation = store.translation();
  const std::vector<FluidDef>& defs = fluids.defs();
  for (size_t i = 0; i < defs.size(); ++i) {
    // A fluid's id is its position plus one. Skipping a placeholder leaves a gap and does not
    // renumber: with 2 a placeholder among three fluids, the records carry ids 1 and 3.
    const auto id = static_cast<uint8_t>(i + 1);
    if (fluids.placeholders().contains(id)) continue;
    const FluidDef& def = defs[i];
    auto world = translation.world_id(def.material);
    out.push_back({id, def.name, world.ok() ? *world : uint16_t{1}, {def.color_r, def.color_g, def.color_b},
                   def.opacity});
  }
  return out;
}

namespace {

DomainSpec spec_of(const script::DomainEntry& entry) {
  DomainSpec spec;
  if (entry.position)
    spec.position = DomainPosition{static_cast<double>((*entry.position)[0]), static_cast<double>((*entry.position)[1]),
                                   static_cast<double>((*entry.position)[2])};
  spec.scale = entry.scale;
  spec.kind = entry.sparse ? DomainKind::Sparse : DomainKind::Voxel;
  spec.instanced = entry.instanced;
  return spec;
}

}  // namespace

void register_domain_templates(DomainRegistry& registry, const std::vector<script::DomainEntry>& templates) {
  for (const script::DomainEntry& entry : templates) {
    auto registered = registry.register_domain(entry.id, spec_of(entry));
    if (registered.ok()) continue;
    const std::string mod = entry.id.substr(0, entry.id.find(':'));
    log::error("varnok_server::handle", "a mod's domain was refused",
               {{"mod_id", mod}, {"domain", entry.id}, {"err", registered.error().message()}});
  }
}

SkySetup build_sky_table(script::ModVm* vm) {
  const std::vector<SkySpec> skies = vm != nullptr ? vm->read_skies() : std::vector<SkySpec>{};
  SkySetup out;
  out.table = SkyTable::build(skies);
  // The reader lists the world's sky first, then the domains' in domain order.
  const SkySpec* clock = nullptr;
  // `clock` points into `skies`, which is const and outlives it. If several skies had no domain,
  // the last would be taken.
  for (const SkySpec& sky : skies) {
    if (!sky.domain) clock = &sky;
  }
  // With only "alpha" (2000 ticks, start 0.25) and "zeta", the clock follows "alpha" and starts at
  // tick 500.
  if (clock == nullptr && !skies.empty()) clock = &skies.front();
  if (clock == nullptr) return out;
  out.day_length_ticks = clock->day_length_ticks;
  out.start_of_day = start_tick(clock->day_length_ticks, clock->start_time);
  log::info(kLogTarget, "a mod registered a sky", {{"day_length_ticks", out.day_length_ticks}});
  return out;
}

std::optional<std::string> choose_default_tool(const std::map<std::string, script::ToolSpec, std::less<>>& tools,
                                               const std::set<std::string, std::less<>>& reference_mods) {
  std::optional<std::string> chosen;
  bool chosen_reference = false;
  for (const auto& [id, tool] : tools) {
    if (!tool.is_default) continue;
    // Given defaults a:hand and b:fist with "a" a reference mod, a:hand is taken first and b:fist
    // displaces it. After that `chosen_reference` is false and nothing can displace b:fist.
    const bool reference = reference_mods.contains(mod_of(id));
    // Ids come in ascending order, so only a non-reference tool displaces the choice.
    if (!chosen || (chosen_reference && !reference)) {
      chosen = id;
      chosen_reference = reference;
    }
  }
  return chosen;
}

BreakingRules build_breaking_rules(script::ModVm* vm, const MaterialRegistry& registry, size_t hardness_entries) {
  BreakingRules out;
  std::vector<script::BlockRule> rules;
  if (vm != nullptr) {
    // Keyed by id, so the last tool read under an id wins and the loops below see each id once, in
    // ascending order.
    for (script::ToolSpec& tool : vm->read_tools()) out.tools.insert_or_assign(tool.id, std::move(tool));
    rules = vm->read_block_rules();
  }
  std::vector<script::vm::ToolRecord> speeds_in;
  for (const auto& [id, tool] : out.tools) {
    speeds_in.push_back({id, tool.speeds});
    out.tool_records.emplace(
        id, ToolRecord{id, tool.speed_multiplier, tool.brush == script::Brush::Subnode ? kBrushSubnode : kBrushBlock});
  }
  std::vector<script::vm::BlockRecord> blocks;
  std::map<std::string, MaterialId> block_ids;
  for (const script::BlockRule& rule : rules) {
    // A block without a material id still passes on its tags, but gets no entry in `block_ids`.
    blocks.push_back({rule.block, rule.tags});
    if (auto id = registry.id_of(rule.block)) block_ids.emplace(rule.block, *id);
  }
  // A speed given for a tag ends up on materials: m:pick with "#rock" = 4, and m:stone tagged
  // "rock" at material 2, yields {2: 4.0}.
  for (auto& [id, table] : script::vm::apply_tool_speeds(speeds_in, blocks, block_ids)) {
    out.tool_speeds.emplace(id, std::move(table));
  }

  if (vm != nullptr) {
    for (const script::ViewEntry& view : vm->read_views()) {
      // Slot counts are capped before narrowing; 2^32 would otherwise wrap to 0 slots.
      out.views.push_back({view.id, static_cast<uint32_t>(std::min<uint64_t>(view.slots, UINT32_MAX))});
    }
  }
  log::info(kLogTarget, "inventory views registered", {{"views", out.views.size()}});
  if (vm != nullptr) {
    out.main_slots = vm->main_slots();
    out.slot_grain = vm->slot_grain();
    out.reference_mods.insert(vm->reference_mods().begin(), vm->reference_mods().end());
  }
  if (out.main_slots) log::info(kLogTarget, "the main inventory view is a fixed size", {{"main_slots", *out.main_slots}});
  if (out.slot_grain > 1) {
    log::info(kLogTarget, "a right-click moves loose material in whole grains", {{"slot_grain", out.slot_grain}});
  }
  // Needs both `tools` and `reference_mods` filled; with the latter still empty, a reference mod's
  // tool could win on its lower id.
  out.default_tool = choose_default_tool(out.tools, out.reference_mods);
  log::info(kLogTarget, "breaking rules built", {{"hardness", hardness_entries}, {"tools", out.tools.size()}});
  return out;
}

}  // namespace varnok::startup
