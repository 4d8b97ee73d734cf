// The simulation's start state: what the start moved to the thread becomes
// the world the ticks work on.
#include <utility>

#include "core/log.h"
#include "server/handle/simulation.h"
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

}  // namespace

Simulation::Simulation(SimulationArgs& args)
    : shared_(std::move(args.shared)),
      control_(std::move(args.control)),
      mods_(std::move(args.mods)),
      generation_queue_(std::move(args.generation_queue)),
      generator_(mods_ ? &mods_->vm : nullptr),
      light_("the light store", std::move(args.light_tables)),
      fluid_("the fluid store", args.fluid_table, std::move(args.fluid_absorbers), std::move(args.passable),
             std::move(args.washed_away)) {
  world_slot_.emplace(std::move(*args.store), args.seed);
}

std::unique_ptr<Simulation> Simulation::start(SimulationArgs args) {
  const uint64_t seed = args.seed;
  const std::vector<script::DomainEntry> templates = std::move(args.domain_templates);
  std::function<void(tick::Phase)> phase_probe = std::move(args.phase_probe);
  Fluids fluid_table = args.fluid_table;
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

  sim->install_hosts();

  // Calls timed during the start are not the first tick's to report.
  sim->world_slot_->store_calls().take();
  sim->serving_.emplace(tick::ServingParts{sim->light_, sim->fluid_,
                                           sim->generation_queue_ ? &*sim->generation_queue_ : nullptr, sim->waits_,
                                           sim->lag_});
  sim->context_.emplace(tick::TickContext{sim->world_slot_, sim->host_, sim->profiler_, *sim->shared_, sim->memory_,
                                          sim->generator_, std::move(phase_probe), &*sim->serving_});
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

void Simulation::install_hosts() {
  script::ModVm* mod_vm = vm();
  if (mod_vm == nullptr) return;
  mod_vm->set_world_seed(world_slot_->seed());
  domain_host_ = std::make_shared<DomainHost>(domains_);
  mod_vm->set_domain_port(domain_host_);
  load_containers();
  load_mod_storage();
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
