// The orderly stop: the players are said goodbye to on the mods' behalf, then
// everything the simulation holds in memory goes back to the world store, the
// dirty chunks last. Every step runs even when an earlier one failed, and a
// step that could not write what it holds makes the stop an unclean one.
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/pos_text.h"
#include "core/script/runners/player_events.h"
#include "server/entity/entity_save.h"
#include "server/fluid/save.h"
#include "server/handle/sim_loop.h"
#include "server/handle/simulation.h"
#include "server/records/save_mod_state.h"
#include "server/tick/edits.h"
#include "server/tick/joins.h"
#include "server/tick/saving.h"
#include "server/world/lock_wait.h"

namespace varnok::sim {
namespace {

constexpr std::string_view kTarget = "varnok_server::handle";

// A store that refuses a write for a moment (a busy disk, a locked file) gets
// a few more tries before the stop gives up on the chunks it holds. The whole
// final save keeps to this window: the writes still queued, the last saves and
// the flush's tries share one deadline, so a database another process keeps
// locked makes the stop unclean in seconds instead of a wait per write.
constexpr auto kFlushRetryFor = std::chrono::seconds(3);
constexpr auto kFlushRetryPause = std::chrono::milliseconds(250);

}  // namespace

bool Simulation::final_save() {
  if (!world_slot_) panic("the last tick put the world back");
  const auto give_up_at = std::chrono::steady_clock::now() + kFlushRetryFor;
  world::LockWait lock_wait;
  lock_wait.give_up_at(give_up_at);
  // The writer says so when it waits on the lock; this thread's own last
  // saves say it too, the first time they wait.
  auto waits = [wait = lock_wait.callback(), said = false](int tries) mutable {
    if (!said) {
      said = true;
      log::info("varnok_server::world", world::kStopWaitsForLock);
    }
    return wait(tries);
  };
  if (auto set = world_slot_->store().connection().set_busy_wait(std::move(waits)); !set.ok())
    log::warn(kTarget, "the final save waits for a locked database as SQLite does", {{"err", set.error().message}});
  // What the running saves handed over is on disk (or marked again) before
  // the last saves look; they write on this thread, so each knows its outcome.
  world_slot_->stop_writer(give_up_at);
  say_goodbye();
  apply_queued_edits(give_up_at);
  handle::save_time_of_day(*world_slot_, shared_->sky_clock.load());
  save_domains();
  give_back_containers();
  handle::save_all_mod_state(*world_slot_, containers_.get(), mod_storage_.get());
  save_inventories();
  save_entities();
  save_fluid();
  persist_identities();

  const std::filesystem::path database = world_slot_->store().path();
  world::ServerWorld world = std::move(*world_slot_);
  world_slot_.reset();
  auto flushed = world.flush();
  while (!flushed.ok() && std::chrono::steady_clock::now() < give_up_at) {
    log::warn_chain(kTarget, "the world flush failed on shutdown; trying again: ", flushed.error());
    std::this_thread::sleep_for(kFlushRetryPause);
    flushed = world.flush();
  }
  if (!flushed.ok()) {
    log::error_chain(kTarget, "failed to flush the world on shutdown: ", flushed.error());
    save_incomplete_ = true;
  }
  // The reason an operator can act on: what locked the file is theirs to close.
  if (save_incomplete_ && lock_wait.ran_out())
    log::error(kTarget,
               "another process held the world's write lock (a `sqlite3` shell, a backup) through the final save; "
               "what it kept out is not on disk",
               {{"path", database.string()}});
  return !save_incomplete_;
}

void Simulation::say_goodbye() {
  script::ModVm* mod_vm = vm();
  if (mod_vm == nullptr) return;
  const std::vector<std::pair<PlayerUuid, std::string>> present = shared_->connected_players();
  for (const auto& [player, inventory] : shared_->inventories_to_save()) {
    std::string name;
    if (auto seen = player_names_.find(player); seen != player_names_.end()) name = seen->second;
    for (const auto& [uuid, current] : present)
      if (uuid == player) name = current;
    const script::HookAnswer answer = mod_vm->run_on_player_leave(script::PlayerPresence{player, name});
    for (const auto& [mod_id, error] : answer.failures)
      // The VM logged the failure; this only ties it to the shutdown.
      log::debug(kTarget, "mod disabled after an on_player_leave failure at shutdown: " + error.message(),
                 {{"mod_id", mod_id}});
  }
}

// A mod's `set_block` answered true once its edit was queued for the next
// tick; for the edits of the last tick (and of the leave hooks just run) the
// stop is that tick. Their chunks are loaded or generated as the tick would,
// so the flush writes them. What the stop's window leaves unapplied is said
// with its count, and the stop is not called clean.
void Simulation::apply_queued_edits(std::chrono::steady_clock::time_point give_up_at) {
  tick::TickFrame frame;
  frame.world.emplace(std::move(*world_slot_));
  world_slot_.reset();
  const size_t dropped =
      tick::apply_mod_edits(*context_, frame, [give_up_at] { return std::chrono::steady_clock::now() >= give_up_at; });
  world_slot_.emplace(std::move(frame.the_world()));
  if (dropped == 0) return;
  log::error(kTarget, "the stop ran out of time for the mods' queued block edits; they are not on disk",
             {{"edits", static_cast<uint64_t>(dropped)}});
  save_incomplete_ = true;
}

// Written whenever a mod changed the registry, and after the destructions
// still queued are carried out: instances made or destroyed since the tick
// last stored them would otherwise come back wrong at the next start.
void Simulation::save_domains() {
  WorldStore& store = world_slot_->store();
  bool changed = false;
  if (domain_host_) {
    changed = domain_host_->take_changed();
    for (const std::string& id : domain_host_->take_destroy_requests()) {
      uint64_t inside = shared_->count_players_in_domain(id);
      if (auto entities = entities_->read(); entities.ok()) inside += (*entities)->count_in_domain(id);
      std::unique_lock lock(domains_->mutex);
      auto destroyed = domains_->registry.destroy(id, inside);
      lock.unlock();
      if (!destroyed.ok()) {
        log::warn("varnok_server::domains", "a domain destruction asked for at shutdown was not carried out",
                  {{"domain", id}, {"err", destroyed.error().message()}});
        continue;
      }
      changed = true;
      if (auto removed = world_slot_->remove_domain(id); !removed.ok()) {
        log::error_chain("varnok_server::domains", "could not remove a destroyed domain's chunks: ", removed.error().to_error(),
                         {{"domain", id}});
        save_incomplete_ = true;
      }
    }
  }

  TextPairs instances;
  TextPairs makers;
  std::vector<DomainPositionEntry> positions;
  std::vector<DomainSkyEntry> skies;
  {
    std::shared_lock lock(domains_->mutex);
    const DomainRegistry& registry = domains_->registry;
    for (const auto& [id, template_id] : registry.instances()) instances.emplace_back(id, template_id);
    for (const auto& [id, mod_id] : registry.makers()) makers.emplace_back(id, mod_id);
    for (const auto& [id, at] : registry.positions())
      positions.push_back({id, static_cast<int64_t>(at[0]), static_cast<int64_t>(at[1]), static_cast<int64_t>(at[2])});
    for (const auto& [id, sky] : registry.skies()) skies.push_back({id, sky});
  }
  auto report = [this](std::string_view what, const StoreResult<void>& saved) {
    if (saved.ok()) return;
    log::error_chain(kTarget, std::string(what), saved.error().to_error());
    save_incomplete_ = true;
  };
  report("could not save the world's domain skies: ", store.save_domain_skies(skies));
  if (!changed) return;
  report("could not save the world's domain instances: ", store.save_domain_instances(instances));
  report("could not save who made the world's instances: ", store.save_domain_makers(makers));
  report("could not save where the world's instances sit: ", store.save_domain_positions(positions));
}

// A container a player still holds open lives in that player's inventory as
// a view: it goes back into the store first, so the container is saved with
// its contents and the inventory without the view.
void Simulation::give_back_containers() {
  auto store = containers_->lock();
  if (!store.ok()) return;
  if (auto inventories = shared_->inventories.lock(); inventories.ok())
    for (auto& [player, inventory] : **inventories) tick::close_held_containers(**store, player, inventory);
  // The next save writes every container, whatever it was marked.
  (*store)->mark_all_changed();
}

void Simulation::save_inventories() {
  // The records of players who left that the ticks had not written yet go
  // first: a player who came back since is written after, over the old one.
  if (const size_t queued = world_slot_->queued_players(); queued != 0) {
    const world::ServerWorld::PlayerBatch batch = world_slot_->save_queued_players(queued);
    if (batch.error) {
      for (const PlayerUuid& player : batch.failed)
        log::error_chain(kTarget, "could not save an inventory on shutdown: ", batch.error->to_error(),
                   {{"player", player.to_hex()}});
      save_incomplete_ = true;
    }
  }
  for (const auto& [player, inventory] : shared_->inventories_to_save()) {
    auto saved = world_slot_->save_player(player, inventory);
    if (saved.ok()) continue;
    log::error_chain(kTarget, "could not save an inventory on shutdown: ", saved.error().to_error(),
               {{"player", player.to_hex()}});
    save_incomplete_ = true;
  }
}

// Chunks changed before their stored entities came in are read first, as the
// tick's save does: their rows are replaced, so what only the store held
// would otherwise be lost.
void Simulation::save_entities() {
  auto entities = entities_->write();
  if (!entities.ok()) panic("entity lock");
  auto saved = handle::save_dirty_entities(*world_slot_, **entities);
  if (saved.ok()) return;
  log::error_chain(kTarget, "could not save entities: ", saved.error().to_error());
  save_incomplete_ = true;
}

void Simulation::save_fluid() {
  std::vector<ChangedLayer> layers;
  {
    auto fluid = fluid_->write();
    if (!fluid.ok()) panic("fluid lock");
    // A chunk whose stored fluid never came in is written as its stored
    // row with memory's writes laid over it: the row alone would lose the
    // writes, memory alone the fluid only the row has.
    std::vector<ChangedLayer> kept_back;
    layers = tick::layers_to_write(**fluid, (*fluid)->take_changed_layers(), kept_back);
    for (ChangedLayer& entry : kept_back) {
      auto stored = world_slot_->load_fluid(entry.domain, entry.pos);
      if (!stored.ok()) {
        log::error_chain(kTarget, "could not read a chunk's stored fluid on shutdown: ", stored.error().to_error(),
                   {{"domain", entry.domain}, {"pos", plain_text(entry.pos)}});
        save_incomplete_ = true;
        continue;
      }
      std::optional<FluidLayer> merged = std::move(stored).value();
      fluid::lay_written_over(merged, *entry.layer);
      entry.layer = std::move(merged);
      layers.push_back(std::move(entry));
    }
  }
  if (layers.empty()) return;
  auto saved = handle::save_fluid(*world_slot_, layers);
  if (saved.ok()) return;
  log::error_chain(kTarget, "could not save fluid on shutdown: ", saved.error().to_error());
  save_incomplete_ = true;
}

void Simulation::persist_identities() {
  auto registry = shared_->identity_registry.lock();
  if (!registry.ok()) {
    log::error_chain(kTarget, "could not persist identity changes on shutdown: ", registry.error());
    save_incomplete_ = true;
    return;
  }
  auto persisted = (*registry)->persist_changes(world_slot_->store());
  if (persisted.ok()) return;
  log::error_chain(kTarget, "could not persist identity changes on shutdown: ", persisted.error().to_error());
  save_incomplete_ = true;
}

void run(SimulationArgs args) {
  std::shared_ptr<SimControl> control = args.control;
  std::shared_ptr<StopReport> report = args.stop_report;
  std::optional<std::string> failure = catch_panic([&] {
    std::unique_ptr<Simulation> sim = Simulation::start(std::move(args));
    run_loop(*control, [&](uint64_t tick) { sim->run_tick(tick); });
    if (report) report->ticks_ended.store(true, std::memory_order_release);
    const bool saved = sim->final_save();
    if (report && !saved) report->save_incomplete.store(true, std::memory_order_release);
  });
  if (!failure) return;
  // Said at once, and the whole server told to stop: players must not be
  // left in a world that no longer moves.
  log::error("varnok_server::sim", "the simulation thread panicked: " + *failure);
  control->stop.store(true);
  panic(*failure);
}

}  // namespace varnok::sim
