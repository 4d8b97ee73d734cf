// The simulation's start state: what the start moved to the thread becomes
// the world the ticks work on.
#include <utility>

#include "core/log.h"
#include "server/handle/simulation.h"
#include "server/host/dialog_host.h"
#include "server/host/fluid_light_hosts.h"
#include "server/host/player_hosts.h"
#include "server/host/presentation_hosts.h"
#include "server/host/sky_effect_host.h"
#include "server/host/world_read_host.h"
#include "server/plans/block_edit_host.h"
#include "server/plans/shared_stamp_sink.h"
#include "server/records/save_mod_state.h"

namespace varnok::sim {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

TextPairs option_texts(const std::vector<std::pair<std::string, modload::WorldOptionValue>>& answers) {
  TextPairs texts;
  for (const auto& [key, value] : answers)
    texts.emplace_back(key, value.kind == modload::WorldOptionValue::Kind::Toggle ? (value.toggle ? "true" : "false")
                                                                                 : value.choice);
  return texts;
}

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

// Fluids that glow with the light of the block they are drawn as, or dim the
// light passing through them: only their coming and going makes the fluid
// step relight.
std::set<uint8_t> relighting_fluids(const Fluids& fluids, const LightTables& light) {
  std::set<uint8_t> ids;
  for (size_t i = 0; i < fluids.defs().size(); ++i) {
    const uint8_t id = static_cast<uint8_t>(i + 1);
    if (fluids.placeholders().contains(id)) continue;
    const FluidDef& def = fluids.defs()[i];
    const bool glows = def.material < light.emission.size() && light.emission[def.material] != 0;
    if (glows || def.light_falloff != 0) ids.insert(id);
  }
  return ids;
}

}  // namespace

Simulation::Simulation(SimulationArgs& args)
    : shared_(std::move(args.shared)),
      control_(std::move(args.control)),
      generation_queue_(std::move(args.generation_queue)),
      light_(std::make_shared<RwGuarded<LightStores>>("the light store", std::move(args.light_tables))),
      fluid_(std::make_shared<RwGuarded<FluidStore>>("the fluid store", args.fluid_table,
                                                      std::move(args.fluid_absorbers), args.passable,
                                                      std::move(args.washed_away))),
      mods_(std::move(args.mods)) {
  world_slot_.emplace(std::move(*args.store), args.seed);
  generator_.emplace(vm());
  if (mods_) steppers_.emplace(mods_->vm);
}

std::unique_ptr<Simulation> Simulation::start(SimulationArgs args) {
  const uint64_t seed = args.seed;
  const std::vector<script::DomainEntry> templates = std::move(args.domain_templates);
  std::function<void(tick::Phase)> phase_probe = std::move(args.phase_probe);
  Fluids fluid_table = args.fluid_table;
  std::vector<MaterialId> passable = args.passable;
  std::vector<MaterialFriction> friction = std::move(args.friction);
  std::map<std::string, MaterialId, std::less<>> material_names = std::move(args.material_names);
  std::set<uint8_t> light_fluids = relighting_fluids(args.fluid_table, args.light_tables);
  std::unique_ptr<Simulation> sim(new Simulation(args));

  sim->record_world_options();
  sim->shared_->world_seed.store(seed);
  sim->restore_time_of_day();
  sim->build_domains(templates);

  std::set<std::string, std::less<>> sparse;
  for (const script::DomainEntry& entry : templates)
    if (entry.sparse) sparse.insert(entry.id);
  sim->world_slot_->set_sparse_domains(std::move(sparse));
  sim->world_slot_->set_fluid_table(std::move(fluid_table));

  sim->install_hosts(std::move(material_names), passable);

  // Calls timed during the start are not the first tick's to report.
  sim->world_slot_->store_calls().take();
  sim->serving_.emplace(tick::ServingParts{*sim->light_, *sim->fluid_,
                                           sim->generation_queue_ ? &*sim->generation_queue_ : nullptr, sim->waits_,
                                           sim->lag_});
  sim->parts_.emplace(tick::WorldParts{*sim->entities_, *sim->fluid_, *sim->light_, sim->vm(),
                                       sim->steppers_ ? &*sim->steppers_ : nullptr, nullptr, &sim->mod_storage_,
                                       &sim->containers_, std::move(passable), std::move(friction),
                                       std::move(light_fluids), {}, {}});
  sim->context_.emplace(tick::TickContext{sim->world_slot_, sim->host_, sim->profiler_, *sim->shared_, sim->memory_,
                                          *sim->generator_, std::move(phase_probe), &*sim->serving_,
                                          &*sim->parts_});
  return sim;
}

void Simulation::record_world_options() {
  const TextPairs chosen = mods_ ? option_texts(mods_->world_option_answers) : TextPairs{};
  WorldStore& store = world_slot_->store();
  auto stored = store.load_world_options();
  if (!stored.ok()) {
    log::error(kTarget, "could not read the world options: " + stored.error().to_error().to_string());
    return;
  }
  const TextPairs* shown = &*stored;
  if (stored->empty()) {
    if (!chosen.empty()) {
      auto saved = store.save_world_options(chosen);
      if (!saved.ok())
        log::error(kTarget, "could not store the world options: " + saved.error().to_error().to_string());
    }
    shown = &chosen;
  }
  for (const auto& [option, value] : *shown) log::info(kTarget, "world option", {{"option", option}, {"value", value}});
}

void Simulation::restore_time_of_day() {
  auto stored = world_slot_->store().get_meta(handle::kTimeOfDayKey);
  if (!stored.ok()) {
    log::error(kTarget, "could not read the time of day: " + stored.error().to_error().to_string());
    return;
  }
  std::optional<std::span<const uint8_t>> bytes;
  if (*stored) bytes = std::span<const uint8_t>(**stored);
  if (auto time = handle::stored_time_of_day(bytes, shared_->tables.sky_table.day_length_ticks()))
    shared_->sky_clock.store(*time);
}

void Simulation::build_domains(const std::vector<script::DomainEntry>& templates) {
  DomainRegistry& registry = domains_->registry;
  for (const script::DomainEntry& entry : templates) {
    auto registered = registry.register_domain(entry.id, spec_of(entry));
    if (!registered.ok()) log::error(kTarget, "a mod's domain was refused", {{"err", registered.error().message()}});
  }
  WorldStore& store = world_slot_->store();
  if (auto instances = store.load_domain_instances(); instances.ok())
    registry.restore_instances(*instances);
  else
    log::error(kTarget, "could not read the world's domain instances",
               {{"err", instances.error().to_error().to_string()}});
  if (auto positions = store.load_domain_positions(); positions.ok()) {
    for (const DomainPositionEntry& p : *positions)
      registry.restore_position(p.domain, DomainPosition{static_cast<double>(p.x), static_cast<double>(p.y),
                                                         static_cast<double>(p.z)});
  } else {
    log::error(kTarget, "could not read where the world's instances sit",
               {{"err", positions.error().to_error().to_string()}});
  }
  if (auto skies = store.load_domain_skies(); skies.ok()) {
    for (const DomainSkyEntry& s : *skies) registry.set_sky(s.domain, s.sky);
  } else {
    log::error(kTarget, "could not read the world's domain skies", {{"err", skies.error().to_error().to_string()}});
  }
  shared_->fill_domain_registry(domains_);
}

void Simulation::install_hosts(std::map<std::string, MaterialId, std::less<>> material_names,
                               const std::vector<MaterialId>& passable_materials) {
  script::ModVm* mod_vm = vm();
  if (mod_vm == nullptr) return;
  mod_vm->set_world_seed(world_slot_->seed());
  mod_vm->set_light_port(std::make_shared<host::LightHost>(light_));
  mod_vm->set_fluid_port(std::make_shared<host::FluidHost>(fluid_));
  domain_host_ = std::make_shared<DomainHost>(domains_);
  mod_vm->set_domain_port(domain_host_);
  mod_vm->set_player_port(std::make_shared<host::PlayerHost>(shared_));
  mod_vm->set_sky_effect_port(std::make_shared<host::SkyEffectHost>(shared_));
  load_containers();
  load_mod_storage();
  mod_vm->set_block_edit_port(
      std::make_shared<BlockEditHost>(std::make_shared<plans::SharedStampSink>(shared_), std::move(material_names)));
  auto passable = std::make_shared<const std::vector<MaterialId>>(passable_materials);
  mod_vm->set_world_read_port(std::make_shared<host::WorldReadHost>(
      host::WorldReadParts{lease_, passable, fluid_, shared_->players, entities_}));
  mod_vm->set_tool_port(std::make_shared<host::ToolHost>(shared_));
  mod_vm->set_inventory_port(std::make_shared<host::InventoryHost>(shared_));
  mod_vm->set_sound_clock_port(std::make_shared<host::SoundClockHost>(shared_));
  mod_vm->set_particle_port(std::make_shared<host::ParticleHost>(shared_, entities_));
  mod_vm->set_dialog_port(std::make_shared<host::DialogHost>(shared_));
}

void Simulation::load_containers() {
  auto loaded = world_slot_->load_containers([](std::string_view) { return std::optional<uint32_t>(); });
  if (!loaded.ok()) {
    log::error(kTarget, "could not read the world's containers: " + loaded.error().to_error().to_string());
    return;
  }
  if (loaded->dropped != 0)
    log::warn(kTarget, "some stacks in containers hold a material this world can no longer name",
              {{"dropped", loaded->dropped}});
  auto store = containers_.lock();
  if (!store.ok()) return;
  for (auto& [name, slots] : loaded->containers) (*store)->insert(std::move(name), std::move(slots));
}

void Simulation::load_mod_storage() {
  auto cache = mod_storage_.lock();
  if (!cache.ok()) return;
  for (const modload::ResolvedMod& mod : mods_->load_order) {
    auto stored = world_slot_->load_mod_storage(mod.id);
    if (stored.ok())
      (*cache)->insert_loaded(mod.id, std::move(stored).value());
    else
      log::error(kTarget, "could not load storage for mod `" + mod.id + "`: " + stored.error().to_error().to_string());
  }
}

void Simulation::run_tick(uint64_t tick) {
  if (control_->save_requested.exchange(false)) memory_.save_requested = true;
  control_->tick.store(tick, std::memory_order_release);
  tick::run_tick(*context_, tick);
  note_player_names();
}

void Simulation::note_player_names() {
  for (auto& [player, name] : shared_->connected_players()) player_names_.insert_or_assign(player, std::move(name));
}

}  // namespace varnok::sim
