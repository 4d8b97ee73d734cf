// The simulation's start state: what the start moved to the thread becomes
// the world the ticks work on.
#include <atomic>
#include <utility>

#include "core/log.h"
#include "server/handle/simulation.h"
#include "server/host/container_host.h"
#include "server/host/dialog_host.h"
#include "server/host/entity_host.h"
#include "server/host/fluid_light_hosts.h"
#include "server/host/path_host.h"
#include "server/host/player_hosts.h"
#include "server/host/presentation_hosts.h"
#include "server/host/sky_effect_host.h"
#include "server/host/storage_host.h"
#include "server/host/world_read_host.h"
#include "server/plans/block_edit_host.h"
#include "server/plans/plan_host.h"
#include "server/plans/shared_stamp_sink.h"
#include "server/records/save_mod_state.h"
#include "server/startup/sim_tables.h"

namespace varnok::sim {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

// A toggle becomes the text true or false, any other kind its choice, in the order of the answers.
// record_world_options saves these pairs and logs them.
TextPairs option_texts(const std::vector<std::pair<std::string, modload::WorldOptionValue>>& answers) {
  TextPairs texts;
  for (const auto& [key, value] : answers)
    texts.emplace_back(key, value.kind == modload::WorldOptionValue::Kind::Toggle ? (value.toggle ? "true" : "false")
                                                                                 : value.choice);
  return texts;
}

// Fluids that glow with the light of the block they are drawn as, or dim the
// light passing through them: only their coming and going makes the fluid
// step relight.
std::set<uint8_t> relighting_fluids(const Fluids& fluids, const LightTables& light) {
  std::set<uint8_t> ids;
  // A fluid's id is its place in defs() plus one: the definition at index 0 has id 1, the one at
  // index 2 has id 3. No definition gets id 0, and the cast to uint8_t leaves room for 255 of them
  // before ids would wrap.
  for (size_t i = 0; i < fluids.defs().size(); ++i) {
    const uint8_t id = static_cast<uint8_t>(i + 1);
    if (fluids.placeholders().contains(id)) continue;
    const FluidDef& def = fluids.defs()[i];
    // A material past the end of the emission table counts as dark. The size check has to come
    // first, or the lookup would read outside the table.
    const bool glows = def.material < light.emission.size() && light.emission[def.material] != 0;
    // Either reason is enough: a fluid drawn as a dark block but with a falloff of 1 is in the
    // set, one with no emission and a falloff of 0 is not.
    if (glows || def.light_falloff != 0) ids.insert(id);
  }
  return ids;
}

// The three constants must move together: changing one alone stops the build here. install_hosts
// relies on the match when it gives the VM the edit queue's share as its write limit.
static_assert(kRequestQueueBound - kStampEditPlaces == script::kBlockWritesPerTick,
              "a mod alone may write as many blocks a tick as the edit queue holds for mods");

}  // namespace

// Moves most of its input out of args, which start still holds. Whatever start needs afterwards
// has to be taken out before this runs. mods_ is set in the initializer list, so the body can
// already use it.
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
  passable_ = args.passable;
  materials_ = std::move(args.materials);
  generator_.emplace(vm());
  // Without mods steppers_ stays empty, and assemble_context then passes a null pointer for it.
  if (mods_) steppers_.emplace(mods_->vm);
  // A stop ends the tick it comes in after the on_tick call running: the
  // calls still to be made are skipped.
  if (mods_) mods_->vm.watch_stop(std::shared_ptr<const std::atomic<bool>>(control_, &control_->stop));
}

// Builds a simulation ready for run_tick: first it saves what the constructor would move away,
// then restores the world's state from the store, then installs the mod hosts, and last ties it
// all into the tick context. Store reads that fail in the steps below are logged and the start
// goes on without that data.
std::unique_ptr<Simulation> Simulation::start(SimulationArgs args) {
  const uint64_t seed = args.seed;
  const std::vector<script::DomainEntry> templates = std::move(args.domain_templates);
  std::function<void(tick::Phase)> phase_probe = std::move(args.phase_probe);
  // A copy, since the constructor hands the same table to the fluid store; this one goes to the
  // world slot further down.
  Fluids fluid_table = args.fluid_table;
  std::vector<MaterialFriction> friction = std::move(args.friction);
  std::map<std::string, MaterialId, std::less<>> material_names = std::move(args.material_names);
  // Has to be worked out before the constructor call, which moves the light tables away:
  // afterwards the emission of the fluids' blocks could no longer be looked up here.
  std::set<uint8_t> light_fluids = relighting_fluids(args.fluid_table, args.light_tables);
  std::unique_ptr<Simulation> sim(new Simulation(args));

  sim->record_world_options();
  sim->shared_->world_seed.store(seed);
  sim->restore_time_of_day();
  sim->trace_ = tick::ServerTrace::open();
  sim->build_domains(templates);

  std::set<std::string, std::less<>> sparse;
  for (const script::DomainEntry& entry : templates)
    if (entry.sparse) sparse.insert(entry.id);
  sim->world_slot_->set_sparse_domains(std::move(sparse));
  sim->world_slot_->set_fluid_table(std::move(fluid_table));

  // Hosts come before the context: assemble_context takes plain pointers from stamps_,
  // domain_host_ and dialog_host_ and passes on random_tick_materials_. In the other order the
  // dialog pointer would be null and forms_ would not be made.
  sim->install_hosts(std::move(material_names), sim->passable_);
  sim->assemble_context(std::move(phase_probe), std::move(friction), std::move(light_fluids));
  return sim;
}

// Fills the optional members first and the context last, because the context holds pointers into
// them. Those members must stay where they are, and not be emplaced again, for as long as ticks
// run on this context.
void Simulation::assemble_context(std::function<void(tick::Phase)> phase_probe, std::vector<MaterialFriction> friction,
                                  std::set<uint8_t> light_fluids) {
  // Built while friction is still whole: the world parts further down move it out.
  body_tables_ = tick::BodyTables{passable_, friction};
  players_.emplace();
  players_->dialogs = dialog_host_.get();
  players_->stamps = stamps_.get();
  // There is a dialog host only when install_hosts found a mod VM, so a world without mods runs
  // with null forms.
  if (dialog_host_) forms_.emplace(dialog_host_, containers_, shared_);

  // From the first tick on, the saves hand their writes to a thread of their own.
  if (auto writer = world_slot_->start_writer(); !writer.ok())
    log::warn_chain("varnok_server::handle", "the world is written on the simulation thread: ", writer.error().to_error());
  // Calls timed during the start are not the first tick's to report.
  world_slot_->store_calls().take();
  serving_.emplace(tick::ServingParts{*light_, *fluid_, generation_queue_ ? &*generation_queue_ : nullptr, waits_,
                                     lag_});
  parts_.emplace(tick::WorldParts{.entities = *entities_,
                                  .fluid = *fluid_,
                                  .light = *light_,
                                  .vm = vm(),
                                  .steppers = steppers_ ? &*steppers_ : nullptr,
                                  .dismount_requests = dismount_requests_.get(),
                                  .mod_storage = mod_storage_.get(),
                                  .containers = containers_.get(),
                                  .passable = passable_,
                                  .friction = std::move(friction),
                                  .light_fluids = std::move(light_fluids)});
  context_.emplace(tick::TickContext{.world_slot = world_slot_,
                                     .host = host_,
                                     .profiler = profiler_,
                                     .shared = *shared_,
                                     .memory = memory_,
                                     .generator = *generator_,
                                     .phase_probe = std::move(phase_probe),
                                     .serving = &*serving_,
                                     .parts = &*parts_,
                                     .body_tables = &body_tables_,
                                     .trace = trace_.get(),
                                     .random_tick_materials = random_tick_materials_,
                                     .domains = domain_host_.get(),
                                     .host_requests = host_requests_.get(),
                                     .forms = forms_ ? &*forms_ : nullptr,
                                     .players = &*players_});
}

// The options already stored with the world win over the ones chosen for this start. If the world
// has none and the mods answered toggle x with true, the pair x, true is saved; a later start
// answering false still logs true and leaves the store as it is.
void Simulation::record_world_options() {
  const TextPairs chosen = mods_ ? option_texts(mods_->world_option_answers) : TextPairs{};
  WorldStore& store = world_slot_->store();
  auto stored = store.load_world_options();
  // A failed read must not pass for an empty list: going on would save the chosen options over
  // answers that may well be there.
  if (!stored.ok()) {
    log::error_chain(kTarget, "could not read the world options: ", stored.error().to_error());
    return;
  }
  const TextPairs* shown = &*stored;
  if (stored->empty()) {
    if (!chosen.empty()) {
      auto saved = store.save_world_options(chosen);
      if (!saved.ok())
        log::error_chain(kTarget, "could not store the world options: ", saved.error().to_error());
    }
    // Set even when the save failed, so the log then shows the options chosen for this start
    // though the store did not take them.
    shown = &chosen;
  }
  for (const auto& [option, value] : *shown) log::info(kTarget, "world option", {{"option", option}, {"value", value}});
}

void Simulation::restore_time_of_day() {
  auto stored = world_slot_->store().get_meta(handle::kTimeOfDayKey);
  if (!stored.ok()) {
    log::error_chain(kTarget, "could not read the time of day: ", stored.error().to_error());
    return;
  }
  // Only a view into stored, which therefore has to outlive it. It stays empty when the world has
  // no time of day yet; if stored_time_of_day gives no time, the sky clock keeps the value it had.
  std::optional<std::span<const uint8_t>> bytes;
  if (*stored) bytes = std::span<const uint8_t>(**stored);
  if (auto time = handle::stored_time_of_day(bytes, shared_->tables.sky_table.day_length_ticks()))
    shared_->sky_clock.store(*time);
}

// Registers the templates first, then lays the stored instances, makers, positions and skies over
// them. The four reads stand alone: one that fails is logged, and the others are still applied.
void Simulation::build_domains(const std::vector<script::DomainEntry>& templates) {
  DomainRegistry& registry = domains_->registry;
  startup::register_domain_templates(registry, templates);
  WorldStore& store = world_slot_->store();
  if (auto instances = store.load_domain_instances(); instances.ok())
    registry.restore_instances(*instances);
  else
    log::error_chain(kTarget, "could not read the world's domain instances: ", instances.error().to_error());
  // An instance stored before makers were kept counts against no mod.
  if (auto makers = store.load_domain_makers(); makers.ok()) {
    for (auto& [id, mod_id] : *makers) registry.set_maker(id, std::move(mod_id));
  } else {
    log::error_chain(kTarget, "could not read who made the world's instances: ", makers.error().to_error());
  }
  if (auto positions = store.load_domain_positions(); positions.ok()) {
    for (const DomainPositionEntry& p : *positions)
      registry.restore_position(p.domain, DomainPosition{static_cast<double>(p.x), static_cast<double>(p.y),
                                                         static_cast<double>(p.z)});
  } else {
    log::error_chain(kTarget, "could not read where the world's instances sit: ", positions.error().to_error());
  }
  if (auto skies = store.load_domain_skies(); skies.ok()) {
    for (const DomainSkyEntry& s : *skies) registry.set_sky(s.domain, s.sky);
  } else {
    log::error_chain(kTarget, "could not read the world's domain skies: ", skies.error().to_error());
  }
  // Comes last, so the registry handed to the shared state already holds everything that could be
  // read back.
  shared_->fill_domain_registry(domains_);
}

// Connects the mod VM to the world, one port per subject. The hosts share their state with the
// tick through the same pointers the members hold, so what a mod does through a port reaches the
// data the ticks work on.
void Simulation::install_hosts(std::map<std::string, MaterialId, std::less<>> material_names,
                               const std::vector<MaterialId>& passable_materials) {
  // Made before the check for a VM, because assemble_context reads stamps_ with or without mods.
  stamps_ = std::make_shared<plans::StampQueue>(materials_);
  script::ModVm* mod_vm = vm();
  if (mod_vm == nullptr) return;
  mod_vm->set_world_seed(world_slot_->seed());
  mod_vm->set_light_port(std::make_shared<host::LightHost>(light_));
  // Each quota is the mod's share of the world's total among the mods that
  // loaded, as the VM's memory is.
  const size_t loaded = mod_vm->state().accounts_open();
  const host::ModQuotas quotas = host::ModQuotas::among(loaded);
  // A mod's block writes a tick are its place in the edit queue: the VM
  // refuses past the same figure the queue holds for it, so a write the VM
  // lets through finds its place.
  shared_->mod_edits.set_sharers(loaded);
  // share() depends on the number of sharers set just above, so the two calls cannot be swapped.
  // Fluid writes are split by the same count of loaded mods.
  mod_vm->set_write_limits(shared_->mod_edits.share(),
                           script::write_share(script::kWorldFluidWritesPerTick, script::kFluidWritesPerTick, loaded));
  mod_vm->set_fluid_port(std::make_shared<host::FluidHost>(fluid_, quotas.waiting_fluid_chunks));
  // Runs before the VM gets its entity port, so the stored entities are already counted when a mod
  // first spawns through it. Containers and mod storage are likewise loaded ahead of their ports.
  count_stored_entities();
  mod_vm->set_entity_port(std::make_shared<host::EntityHost>(host::EntityHostParts{
      entities_, domains_, shared_->players, host_requests_, dismount_requests_, quotas.entities}));
  // Kept as a member as well as given to the VM, since the context later takes a plain pointer to
  // it; dialog_host_ is kept for the same reason.
  domain_host_ = std::make_shared<DomainHost>(domains_, quotas.domain_instances);
  mod_vm->set_domain_port(domain_host_);
  mod_vm->set_player_port(std::make_shared<host::PlayerHost>(shared_));
  mod_vm->set_sky_effect_port(std::make_shared<host::SkyEffectHost>(shared_));
  load_containers();
  random_tick_materials_ = mod_vm->read_random_ticks();
  mod_vm->set_container_port(std::make_shared<ContainerHost>(containers_, shared_, quotas.containers));
  load_mod_storage();
  mod_vm->set_storage_port(std::make_shared<StorageHost>(mod_storage_, quotas.storage_keys, quotas.storage_bytes));
  mod_vm->set_plan_port(std::make_shared<PlanHost>(lease_, materials_, stamps_));
  mod_vm->set_block_edit_port(
      std::make_shared<BlockEditHost>(std::make_shared<plans::SharedStampSink>(shared_), std::move(material_names)));
  // One read-only list that the world read host and the path host share, so both go by the same
  // passable materials.
  auto passable = std::make_shared<const std::vector<MaterialId>>(passable_materials);
  mod_vm->set_world_read_port(std::make_shared<host::WorldReadHost>(
      host::WorldReadParts{lease_, passable, fluid_, shared_->players, entities_}));
  mod_vm->set_path_port(std::make_shared<host::PathHost>(lease_, passable, path_pool_));
  mod_vm->set_tool_port(std::make_shared<host::ToolHost>(shared_));
  mod_vm->set_inventory_port(std::make_shared<host::InventoryHost>(shared_));
  mod_vm->set_sound_clock_port(std::make_shared<host::SoundClockHost>(shared_));
  mod_vm->set_particle_port(std::make_shared<host::ParticleHost>(shared_, entities_));
  dialog_host_ = std::make_shared<host::DialogHost>(shared_);
  mod_vm->set_dialog_port(dialog_host_);
}

// Entities in chunks nobody has loaded yet still belong to the mods that
// spawned them: they count against each mod's quota from the start.
void Simulation::count_stored_entities() {
  auto counts = world_slot_->store().count_entity_sources();
  // On failure the start goes on with no stored counts set, so entities in unloaded chunks are
  // then not charged to their mods.
  if (!counts.ok()) {
    log::error_chain(kTarget, "could not count the world's stored entities: ", counts.error().to_error());
    return;
  }
  auto entities = entities_->write();
  if (entities.ok()) (*entities)->set_stored_counts(std::move(counts).value());
}

void Simulation::load_containers() {
  auto loaded = world_slot_->load_containers([](std::string_view) { return std::optional<uint32_t>(); });
  if (!loaded.ok()) {
    log::error_chain(kTarget, "could not read the world's containers: ", loaded.error().to_error());
    return;
  }
  if (loaded->dropped != 0)
    log::warn(kTarget, "some stacks in containers hold a material this world can no longer name",
              {{"dropped", loaded->dropped}});
  // Locked only after the store has been read, so the lock covers just the inserts.
  auto store = containers_->lock();
  if (!store.ok()) return;
  // A row written before makers were kept counts against no mod: which mod
  // made it cannot be told from its name, and charging a guess would refuse
  // an innocent mod for another's containers.
  for (auto& [name, slots] : loaded->containers) {
    auto maker = loaded->makers.find(name);
    std::optional<std::string> made_by;
    if (maker != loaded->makers.end()) made_by = std::move(maker->second);
    (*store)->insert(std::move(name), std::move(slots), std::move(made_by));
  }
}

// Reads storage for the mods in this start's load order only. It uses mods_ unchecked, so it may
// be called only when there are mods; install_hosts returns before this call when there is no VM.
void Simulation::load_mod_storage() {
  auto cache = mod_storage_->lock();
  if (!cache.ok()) return;
  for (const modload::ResolvedMod& mod : mods_->load_order) {
    auto stored = world_slot_->load_mod_storage(mod.id);
    // One mod's failed read does not stop the rest: that mod gets no entry from here, and the loop
    // goes on to the next.
    if (stored.ok())
      (*cache)->insert_loaded(mod.id, std::move(stored).value());
    else
      log::error_chain(kTarget, "could not load storage for mod `" + mod.id + "`: ", stored.error().to_error());
  }
}

void Simulation::run_tick(uint64_t tick) {
  // The exchange reads and clears the flag in one step, so a request raised just after it is kept
  // for the next tick, and several raised before it make one save request.
  if (control_->save_requested.exchange(false)) memory_.save_requested = true;
  // Published before the tick's work, so a reader on another thread sees the number of the tick
  // being run, not of the last one finished.
  control_->tick.store(tick, std::memory_order_release);
  tick::run_tick(*context_, tick);
  note_player_names();
}

void Simulation::note_player_names() {
  // Read before the copy: a change made during it is copied again next time.
  const uint64_t changes = shared_->roster_changes.load(std::memory_order_acquire);
  // The usual case: with no roster change since the last copy, a tick costs one atomic load here
  // and takes no inventory lock.
  if (names_at_ == changes) return;
  names_at_ = changes;
  // Those here now, and those gone whose inventory is still held: the final
  // save says goodbye to them under the name they were last seen with. Not
  // everyone ever seen: passing identities would each cost an entry for good.
  std::map<PlayerUuid, std::string> names;
  for (auto& [player, name] : shared_->connected_players()) names.insert_or_assign(player, std::move(name));
  {
    auto inventories = shared_->inventories.lock_ignoring_poison();
    // If A and B have both left and only A's inventory is still held, A keeps its old name and B's
    // entry is dropped. A connected player is skipped, so the current name wins. An inventory let
    // go without a roster change keeps its name until the next change.
    for (auto& [player, name] : player_names_)
      if (!names.contains(player) && (*inventories).contains(player)) names.emplace(player, std::move(name));
  }
  // The loop above moved names out of the old map, so it must be replaced as a whole before
  // anything reads it again.
  player_names_ = std::move(names);
}

}  // namespace varnok::sim
