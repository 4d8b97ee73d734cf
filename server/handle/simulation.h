// Everything thread "simulation" owns for its whole life: the world between
// ticks, the mod VM, the stores the tick shares with the script host
// objects, and the context every tick receives. Made once before the first
// tick, saved and dropped once after the last.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fluid.h"
#include "core/light.h"
#include "core/persist/store.h"
#include "core/script/registry_readers.h"
#include "server/domains/domain_host.h"
#include "server/entity/server_entities.h"
#include "server/fluid/store.h"
#include "server/handle/mod_set.h"
#include "server/handle/stop_report.h"
#include "server/host/container_store.h"
#include "server/host/dialog_host.h"
#include "server/host/mod_storage_cache.h"
#include "server/plans/stamping.h"
#include "server/state/host_requests.h"
#include "server/tick/bodies.h"
#include "server/tick/joins.h"
#include "server/tick/open_forms.h"
#include "server/tick/trace.h"
#include "server/state/shared_state.h"
#include "server/tick/serving.h"
#include "server/tick/world_parts.h"
#include "server/tick/tick.h"
#include "server/world/rw_guarded.h"
#include "server/world/mod_entity_steps.h"
#include "server/world/sim_generator.h"
#include "server/worldgen/queue.h"

namespace varnok::sim {

// What the start moves to the simulation thread.
struct SimulationArgs {
  std::optional<WorldStore> store;
  // The world's settled seed.
  uint64_t seed = 0;
  // None without a mods directory; its registries are frozen.
  std::optional<handle::LoadedModSet> mods;
  // The domains the mods registered, in registration order.
  std::vector<script::DomainEntry> domain_templates;
  Fluids fluid_table;
  LightTables light_tables;
  std::vector<AbsorbRule> fluid_absorbers;
  std::vector<MaterialId> passable;  // ascending
  std::vector<MaterialId> washed_away;
  std::vector<MaterialFriction> friction;
  // Runtime ids of every material this world can name.
  std::map<std::string, MaterialId, std::less<>> material_names;
  // The world's materials, for the plan host and the stamp queue.
  std::shared_ptr<const MaterialRegistry> materials = std::make_shared<const MaterialRegistry>();
  std::optional<worldgen::GenerationQueue> generation_queue;
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<SimControl> control;
  // Filled in as the thread ends; may be empty.
  std::shared_ptr<StopReport> stop_report;
  // Sees every phase of every tick as it starts; may be empty.
  std::function<void(tick::Phase)> phase_probe;
};

class Simulation {
 public:
  // The start state: options recorded, time of day restored, the domain
  // registry built and shared, the stores made, the host objects installed
  // and the containers and mod storage read back. Every failure here is
  // logged and leaves its part at its default.
  static std::unique_ptr<Simulation> start(SimulationArgs args);

  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // One tick, with the console's save request handed over first.
  void run_tick(uint64_t tick);
  // The orderly stop: goodbyes to the players, then every save, the chunks
  // last. Consumes the world; call once, after the loop. False when some of
  // what the simulation held could not be written.
  bool final_save();

  tick::WorldSlot& world_slot() { return world_slot_; }
  script::ModVm* vm() { return mods_ ? &mods_->vm : nullptr; }
  SharedState& shared() { return *shared_; }
  Guarded<ContainerStore>& containers() { return *containers_; }
  Guarded<ModStorageCache>& mod_storage() { return *mod_storage_; }
  RwGuarded<ServerEntities>& entities() { return *entities_; }
  RwGuarded<FluidStore>& fluid() { return *fluid_; }
  const std::shared_ptr<DomainHost>& domain_host() const { return domain_host_; }
  const std::shared_ptr<SharedDomainRegistry>& domains() const { return domains_; }

 private:
  explicit Simulation(SimulationArgs& args);

  void record_world_options();
  void restore_time_of_day();
  void build_domains(const std::vector<script::DomainEntry>& templates);
  void install_hosts(std::map<std::string, MaterialId, std::less<>> material_names,
                     const std::vector<MaterialId>& passable_materials);
  void assemble_context(std::function<void(tick::Phase)> phase_probe, std::vector<MaterialFriction> friction,
                        std::set<uint8_t> light_fluids);
  void load_containers();
  void count_stored_entities();
  void load_mod_storage();
  void note_player_names();

  // The final save's steps.
  void say_goodbye();
  void apply_queued_edits(std::chrono::steady_clock::time_point give_up_at);
  void give_back_containers();
  void save_inventories();
  void save_entities();
  void save_fluid();
  void save_domains();
  void persist_identities();

  bool save_incomplete_ = false;
  std::shared_ptr<SharedState> shared_;
  std::shared_ptr<SimControl> control_;
  std::optional<worldgen::GenerationQueue> generation_queue_;

  tick::WorldSlot world_slot_;
  tick::HostState host_;
  // The lease inside `host_`, in the shape the host objects hold it.
  std::shared_ptr<WorldLease> lease_{std::shared_ptr<WorldLease>(), &host_.lease};
  // The path searches' allowance inside `host_`, likewise.
  std::shared_ptr<std::atomic<uint32_t>> path_pool_{std::shared_ptr<void>(), &host_.path_allowance};
  tick::TickProfiler profiler_;
  tick::TickMemory memory_;

  std::shared_ptr<RwGuarded<LightStores>> light_;
  std::shared_ptr<RwGuarded<FluidStore>> fluid_;
  std::shared_ptr<RwGuarded<ServerEntities>> entities_ =
      std::make_shared<RwGuarded<ServerEntities>>("the entity store");
  std::shared_ptr<Guarded<ModStorageCache>> mod_storage_ =
      std::make_shared<Guarded<ModStorageCache>>("the mod storage");
  std::shared_ptr<Guarded<ContainerStore>> containers_ =
      std::make_shared<Guarded<ContainerStore>>("the container store");
  std::shared_ptr<SharedDomainRegistry> domains_ = std::make_shared<SharedDomainRegistry>();
  std::shared_ptr<plans::StampQueue> stamps_;
  std::shared_ptr<HostRequests> host_requests_ = std::make_shared<HostRequests>();
  std::shared_ptr<RequestQueue<DismountRecord>> dismount_requests_ =
      std::make_shared<RequestQueue<DismountRecord>>("the ride queue", kRequestQueueBound);
  // Second handles of the host objects whose requests the tick drains.
  std::shared_ptr<DomainHost> domain_host_;
  std::shared_ptr<host::DialogHost> dialog_host_;
  std::optional<tick::HostOpenForms> forms_;
  std::vector<MaterialId> passable_;
  std::shared_ptr<const MaterialRegistry> materials_;
  // The materials with a random-tick callback, ascending.
  std::vector<MaterialId> random_tick_materials_;
  tick::BodyTables body_tables_;
  std::unique_ptr<tick::ServerTrace> trace_;
  std::optional<tick::PlayerParts> players_;

  worldgen::GenerationWaits waits_;
  tick::GenerationWatch lag_;
  std::optional<tick::ServingParts> serving_;
  std::optional<tick::WorldParts> parts_;
  std::optional<tick::TickContext> context_;

  // Last: the VM holds the host objects, which hold the parts above.
  std::optional<handle::LoadedModSet> mods_;
  std::optional<world::SimGenerator> generator_;
  std::optional<world::ModEntitySteps> steppers_;

  // Everyone in the world or still holding an inventory, with the name they
  // were last seen under.
  std::map<PlayerUuid, std::string> player_names_;
  // The roster's change count `player_names_` was last brought up to.
  std::optional<uint64_t> names_at_;
};

// The body of thread "simulation": the start state, the loop and the final
// save. A panic or exception in a tick is logged at once and raises the stop
// flag, so the rest of the server does not go on around a dead world.
// A panic ends the thread by a panic with the same text, for its owner.
void run(SimulationArgs args);

}  // namespace varnok::sim
