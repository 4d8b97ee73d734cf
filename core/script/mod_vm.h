// The mod VM: one Lua 5.4 state hosting every enabled mod of a world, each in
// a sandbox of its own with its own `game` table. What mods register lands in
// named registry tables ("varnok.blocks", hook lists such as
// "varnok.chatters"), which the server reads once the registration window is
// closed; from then on the VM runs the hooks mods registered.
//
// A VM belongs to one thread (the simulation thread, or one generation
// worker) and is never shared. The cells it hands to the functions it installs
// (disabled mods, host slots, seed cell, star cache) are shared and
// lock-guarded; their locks are never held while Lua code runs.
//
// Life: `create` → `load_mod` for each enabled mod in load order →
// `close_registration` → hooks run through the dispatchers (dispatch.h).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/panic.h"
#include "core/script/disabled_mods.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"
#include "core/script/mod_ledger.h"
#include "core/script/quota_log.h"
#include "core/script/runners/mod_call.h"
#include "core/script/sandbox.h"
#include "core/script/script_error.h"

namespace varnok {
struct ChunkPos;
struct BlockPos;
namespace detgen {
struct MapRecord;
}
class PlayerUuid;
struct SkySpec;
struct CloudSpec;
namespace wire {
struct ChunkFog;
struct ActionEntry;
struct SoundBinding;
struct ModSettingEntry;
}  // namespace wire
namespace modload {
struct ManifestSetting;
struct WorldOptionValue;
}  // namespace modload
}  // namespace varnok

namespace varnok::script {

// For the tick and world-generation hook runners below: their records
// (runners/tick_hooks.h, runners/gen_hooks.h) and the dispatch's answer.
struct HookAnswer;
struct ChatLine;
struct PlaceEvent;
struct PunchEvent;
struct ActionEvent;
struct UseEvent;
struct TickFailure;
struct GeneratedChunk;
struct PlayerPresence;
struct PlayerMove;
struct Dismount;
struct UseEntity;
struct FluidFlow;
struct DialogEvent;
// The records of the registry readers (core/script/registry_readers.h).
struct BlockListEntry;
struct ToolSpec;
struct ViewEntry;
struct FluidSpec;
struct ModelSpec;
struct SoundSpec;
struct AssetFileEntry;
struct DomainEntry;
struct HudScriptEntry;
struct BlockTextureEntry;
struct BlockRule;

class ModVm {
 public:
  // What the server gives its VMs.
  static constexpr size_t kServerMemoryLimit = 268'435'456;
  // Each generation worker's VM: every mod's init.lua runs there too, so a
  // mod holding what the simulation's limit allows would hold it once more
  // in every worker. A generator needs its functions and some tables, not a
  // world's worth of state; a mod that holds more than this at load is
  // refused by the workers, and so disabled in every VM.
  static constexpr size_t kGenerationMemoryLimit = 67'108'864;
  static constexpr uint32_t kServerBudget = 20'000'000;

  // A state with the base, coroutine, table, io, os, string, utf8, math and
  // package libraries (never debug; no native modules), the memory limit, and
  // every registry table empty, "varnok.next_material" 2, "varnok.frozen"
  // false. A table that cannot be made under the limit fails with `Vm`.
  static Result<ModVm, ScriptError> create(size_t memory_limit, uint32_t budget);

  ModVm(ModVm&&) noexcept = default;
  // Not assignable: the environments must go before the state they live in.
  ModVm& operator=(ModVm&&) = delete;
  ~ModVm() = default;

  lua_State* lua() const { return state_->get(); }
  lua::State& state() const { return *state_; }
  // The instructions one entry into mod code may run.
  uint32_t budget() const { return budget_; }
  // Begins a new window of the mods' log bound (sandbox.h): each tick, each
  // generated chunk, each mod's load.
  void begin_log_window() { ++log_window_->number; }
  // The log count of a mod, made on first use.
  std::shared_ptr<ModLog> mod_log(const std::string& mod_id);
  // The mods' log bound over time. A VM given another's counts there with it
  // from then on (the server's generation workers share the simulation VM's).
  const std::shared_ptr<ModLogSeconds>& log_seconds() const { return log_window_->seconds; }
  void share_log_seconds(std::shared_ptr<ModLogSeconds> seconds) { log_window_->seconds = std::move(seconds); }
  const DisabledModsHandle& disabled_mods() const { return disabled_; }
  // The refusals of the mods' quotas; its warnings are written as each tick
  // begins and ends.
  const std::shared_ptr<QuotaLog>& quota_log() const { return quota_log_; }
  // Each mod's block and fluid writes a tick, noted as its functions are
  // installed; the server sets them to each mod's share of the world's
  // writes once it knows how many mods loaded.
  void note_write_quotas(const WriteQuotas& quotas) { write_quotas_.push_back(quotas); }
  void set_write_limits(uint64_t blocks, uint64_t fluids);
  // While the answer lives, what Lua allocates is charged to the mod's memory
  // account (lua.h), opened when the mod is loaded; an unknown mod charges
  // the engine's. Every entry into a mod's code is made under one.
  lua::State::Charging charge_to(std::string_view mod_id);
  // The bytes Lua holds on the mod's account; 0 for an unknown mod.
  size_t memory_held_by(std::string_view mod_id) const;
  // Lets go of what the VM keeps for every mod disabled since the last call:
  // its environment, the callbacks of its hooks and its exports, so that the
  // collector frees what only the mod reached, at its own pace (a full cycle
  // here could hold the tick for long), or at once when memory runs short.
  // Cheap when no mod was disabled. Its registrations stay.
  void release_disabled_mods();
  // The same, then a full collection at once: for start-up, where no tick
  // waits, so that a refused mod's memory is given back before the world runs.
  void release_disabled_mods_now();
  // The mods' CPU time and deadline stops (mod_ledger.h). A VM given
  // another's charges it from then on: every VM of a world shares the
  // simulation VM's.
  const ModLedgerHandle& ledger() const { return ledger_; }
  void share_ledger(ModLedgerHandle ledger) { ledger_ = std::move(ledger); }
  // The server's stop: once it is set, the entries still to be made in the
  // tick (tickers, event handlers, random ticks, entity steps) are skipped,
  // so that a stop waits for the call running at most, never for the rest of
  // the tick; an action whose handlers were not all asked does not go ahead.
  // A player's arrival and leaving are still heard: what mods keep of them is
  // saved.
  void watch_stop(std::shared_ptr<const std::atomic<bool>> stop) { stop_ = std::move(stop); }
  bool stopping() const { return stop_ && stop_->load(std::memory_order_acquire); }
  // Every entry a tick of the simulation makes into mod code, an event's
  // handlers, random ticks and entity steps as much as the tickers, shares
  // one bound (`ModLedger::kTickBound`): the tick says when it begins, and
  // what its entries took adds up from there. Once spent, what can wait
  // (tickers, entity steps, random ticks) waits for a later tick; an event
  // whose answer the tick needs now is still asked, and its time counts. A
  // `run_on_tick` no tick began (a tool, a test) begins its own, and where
  // the caller never begins ticks nothing else waits.
  void begin_tick();
  bool tick_bound_spent() const;
  // An entry into mod code, begun at `began` on the budget's clock, ended: an
  // outermost tick entry's thread CPU time and the time it held the thread
  // are the tick's. The engine's own steps between entries are not.
  void entry_ended(const LedgerEntry& entry, EntryKind kind, std::chrono::steady_clock::time_point began);
  // The threads the mods' calls in slices ran in, kept for their next calls
  // (mod_call.h): one a mod at most.
  std::map<std::string, PausedCall, std::less<>>& spare_entry_threads() { return spare_threads_; }
  const HostSlots& slots() const { return slots_; }
  // Store the server's port objects, once, before the first tick (the
  // simulation thread's VM only). A poisoned slot drops the new port.
  void set_light_port(std::shared_ptr<LightPort> port);
  void set_fluid_port(std::shared_ptr<FluidPort> port);
  void set_tool_port(std::shared_ptr<ToolPort> port);
  void set_inventory_port(std::shared_ptr<InventoryPort> port);
  void set_sound_clock_port(std::shared_ptr<SoundClockPort> port);
  void set_particle_port(std::shared_ptr<ParticlePort> port);
  void set_dialog_port(std::shared_ptr<DialogPort> port);
  void set_block_edit_port(std::shared_ptr<BlockEditPort> port);
  void set_entity_port(std::shared_ptr<EntityPort> port);
  void set_domain_port(std::shared_ptr<DomainPort> port);
  void set_storage_port(std::shared_ptr<StoragePort> port);
  void set_plan_port(std::shared_ptr<PlanPort> port);
  void set_player_port(std::shared_ptr<PlayerPort> port);
  void set_sky_effect_port(std::shared_ptr<SkyEffectPort> port);
  void set_container_port(std::shared_ptr<ContainerPort> port);
  void set_world_read_port(std::shared_ptr<WorldReadPort> port);
  void set_path_port(std::shared_ptr<PathPort> port);
  const std::shared_ptr<SeedCell>& seed_cell() const { return seed_; }
  const std::shared_ptr<Guarded<StarCache>>& star_cache() const { return stars_; }
  // Mods whose manifest marks them `reference`, kept by the mod-set loader.
  std::set<std::string>& reference_mods() { return reference_mods_; }
  const std::set<std::string>& reference_mods() const { return reference_mods_; }
  // The sandbox of every mod whose init.lua ran without error.
  const std::map<std::string, lua::Ref, std::less<>>& environments() const { return environments_; }

  // Records the mod's directory, builds its sandbox and `game` table and runs
  // `source` as its init.lua under the budget. A failure of the script is
  // `Runtime`, `BudgetExceeded` or `OutOfMemory` with the context "init.lua";
  // a failure of the state while building is `Vm`. What the mod registered
  // before failing stays; the caller disables a mod that failed.
  Result<void, ScriptError> load_mod(std::string_view mod_id, std::string_view source,
                                     const std::filesystem::path& dir);

  // Reads `init.lua` of the mod's directory (a regular UTF-8 file inside it, of
  // at most 16 MiB) and loads it. An unreadable file is "could not read `…`".
  Result<void, HostError> load_mod_from_dir(std::string_view mod_id, const std::filesystem::path& dir);

  // Records the world's seed in the seed cell (kept as it was when its lock
  // is poisoned) and as `game.world_seed` of every loaded mod, a Lua integer
  // holding the seed's 64 bits. A mod whose table cannot take it is logged
  // and skipped. Nil in every mod until this is called.
  void set_world_seed(uint64_t seed);
  // The world facts below (world_facts.cpp) are recorded exactly as given and
  // never fail: what cannot be recorded is logged and left out.
  //
  // "varnok.fluid_ids": fluid id -> the server's run-time number 1..15,
  // replacing any earlier record. Read by game.fluid_id and by generation.
  void record_fluid_ids(std::span<const std::pair<std::string, uint8_t>> fluids);
  // "varnok.world_options": qualified option id -> its choice's text, or a
  // boolean for a toggle; replaces any earlier record. Recorded before any
  // init.lua runs.
  void record_world_options(std::span<const std::pair<std::string, modload::WorldOptionValue>> options);
  // "varnok.deps"[mod_id] = {dependency = true, ...}, before the mod's init.lua
  // runs; the entries of other mods stay.
  void set_mod_deps(std::string_view mod_id, std::span<const std::string> deps);

  // Closes the registration window: "varnok.frozen" becomes true and every
  // registration function refuses from then on. Listed on_use blocks that no
  // mod registered are logged as warnings.
  Result<void, ScriptError> close_registration();

  // ---- Tick and world-generation hook runners ------------------------------
  // Defined in core/script/runners/ (tick_hooks.cpp, gen_hooks.cpp,
  // chunk_gen.cpp, ...); include the runner's header to call it.
  //
  // The tick's hooks: each builds its event table and asks the hook's
  // handlers in load order. A veto runner's answer says whether a handler
  // refused (for on_use: handled the use) and which handlers failed; a failed
  // handler's mod is already disabled, and never refuses.
  HookAnswer run_on_chat(const ChatLine& line);
  HookAnswer run_on_place(const PlaceEvent& place);
  HookAnswer run_on_punch(const PunchEvent& punch);
  HookAnswer run_on_action(const ActionEvent& action);
  HookAnswer run_on_use(const UseEvent& use);
  // Players and the world (runners/player_events.h). Join, leave and fluid
  // flow reach every mod whatever a handler answers.
  HookAnswer run_on_player_join(const PlayerPresence& join);
  HookAnswer run_on_player_leave(const PlayerPresence& leave);
  HookAnswer run_on_player_move(const PlayerMove& move);
  HookAnswer run_on_dismount(const Dismount& dismount);
  HookAnswer run_on_use_entity(const UseEntity& use);
  HookAnswer run_on_fluid_flow(const FluidFlow& flow);
  // Only the owner mod's handler; `taken` when it answered exactly true.
  HookAnswer run_on_dialog_event(const DialogEvent& event);
  // Pre-pass, random ticks and entity steps (runners/world_steps.h).
  // Runs every listed pre-pass; the failed ones are disabled and listed. An
  // error means the pre-pass could not run (the mods after the fault did not).
  Result<std::vector<std::pair<std::string, ScriptError>>, ScriptError> run_world_init();
  // The random tick of the block's material, when its owner is enabled. In
  // a tick the simulation began, the call runs in slices of the tick's time
  // for mods, as the tickers' calls do, but the random ticks together take
  // at most half of it: one still running when that is spent pauses, for
  // `go_on_random_ticks` to go on with in the ticks after. A random tick is
  // a chance, not a debt: one the tick has no room for is not run, and
  // while its mod has one paused, the mod's others are not run, nor kept.
  HookAnswer run_random_ticks(BlockPos block, MaterialId material);
  // Goes on with the paused random ticks, the oldest first: it has its slice
  // whatever, and together they leave half the tick's time for mods to the
  // tick's other entries, as above.
  // A call that ends is judged then; a stop or its mod's disabling drops it.
  // The simulation calls this once a tick, before the tick's random ticks.
  HookAnswer go_on_random_ticks();
  // Steps the mod's entities in order, each under a fresh budget; the first
  // failure disables the mod, ends the stepping and is the answer. An error
  // means no budget could be armed. In a tick the simulation began, the
  // steps run in slices of the tick's time for mods, as the tickers' calls
  // do: a step still running when it is spent, or the entities not yet
  // stepped, go on in a later tick, and the mod's steps after it wait
  // meanwhile, owed the time they waited.
  // A step under way goes on whatever entities are left, none included.
  Result<std::optional<std::pair<std::string, ScriptError>>, ScriptError> step_entity(
      std::string_view mod_id, std::span<const uint64_t> entities, uint32_t dt);
  // Whether some mod's step is under way: the stepping then asks every
  // stepper, those left without entities too.
  bool steps_under_way() const { return !paused_steps_.empty(); }
  // The disabled mods, ascending by bytes.
  std::vector<std::string> shared_table_snapshot();
  // Calls every ticker with the ticks the call covers; a ticker that fails is
  // disabled and listed. An error means the VM itself could not run them.
  Result<std::vector<TickFailure>, ScriptError> run_on_tick(uint32_t ticks);
  // The fog the last answering chunk fogger gave the chunk, or none.
  Result<std::optional<wire::ChunkFog>, ScriptError> chunk_fog(std::string_view domain, uint64_t seed,
                                                               ChunkPos pos);
  // Fills one chunk through the domain's generators (runners/chunk_gen.h),
  // every block starting as `fill`. A generator that fails is disabled and its
  // failure is the answer: the chunk is then not made at all.
  Result<GeneratedChunk, ScriptError> generate_chunk(std::string_view domain, uint64_t seed, ChunkPos pos,
                                                     MaterialId fill);
  // The colour multipliers (128ths) the last answering tinter gave the chunk,
  // or 128, 128, 128. An error means the VM itself could not ask them.
  Result<std::array<uint8_t, 3>, ScriptError> chunk_tint(std::string_view domain, uint64_t seed, ChunkPos pos);
  // Every map the mods built, copied out, in no particular order.
  std::vector<detgen::MapRecord> read_maps();
  // Puts stored maps back, so `game.map` finds them; run before generating.
  void install_saved_maps(std::vector<detgen::MapRecord> maps);
  // ---- end of the hook runners ---------------------------------------------
  // ---------------------------------------------------------------------------
  // Registry readers, for a VM whose window has closed (registry_readers.h).
  // Each reads its registry afresh, never fails and changes nothing.

  // "varnok.blocks": every block and item with its material, by material.
  std::vector<BlockListEntry> read_blocks();
  // The ids of "varnok.items", "varnok.tools", "varnok.views", "varnok.fluids",
  // each by id. The fluids' order is the order they get their world ids in.
  std::vector<std::string> read_items();
  std::vector<ToolSpec> read_tools();
  std::vector<ViewEntry> read_views();
  std::vector<FluidSpec> read_fluids();
  // One sky per domain that any mod gave one, the default sky (no domain)
  // first, then by domain; where mods disagree, a mod outside the reference
  // set beats a reference mod, then the lowest mod id wins.
  std::vector<SkySpec> read_skies();
  // The cloud deck of the mod chosen as for skies; none when its entry does
  // not read (no other mod's deck is tried).
  std::optional<CloudSpec> read_clouds();
  // Registration order.
  std::vector<ModelSpec> read_models();
  std::vector<SoundSpec> read_sounds();
  std::vector<AssetFileEntry> read_pictures();
  // The first eight that read.
  std::vector<AssetFileEntry> read_fonts();
  // The mods with an entity stepper, in registration order.
  std::vector<std::string> entity_steppers();
  std::vector<wire::ActionEntry> read_actions();
  // By domain id.
  std::vector<DomainEntry> read_domains();
  std::vector<wire::SoundBinding> read_sound_bindings();
  // Registration order; manifest settings of disabled mods left out.
  std::vector<wire::ModSettingEntry> read_settings();
  // The materials with a random tick, ascending.
  std::vector<MaterialId> read_random_ticks();
  // One rule per registered block and item, by material.
  std::vector<BlockRule> read_block_rules();
  std::vector<HudScriptEntry> read_hud_scripts();
  // Textures of registered blocks and items, by material.
  std::vector<BlockTextureEntry> read_block_textures();

  // ---------------------------------------------------------------------------
  // Settings the server files from outside (vm_settings.h).

  // Appends the mod's mod.toml settings to "varnok.settings", before its
  // init.lua runs. A setting that cannot be filed is logged and skipped.
  void install_manifest_settings(std::string_view mod_id, std::span<const modload::ManifestSetting> settings);
  // Records a player's answer (0/1, or a zero-based option) in "varnok.answers";
  // an answer that cannot be stored is dropped.
  void set_setting_answer(const PlayerUuid& player, std::string_view setting_id, uint32_t value);
  // A player who left: the client answers again when it comes back, and a
  // stream of passing identities would otherwise each leave a table behind.
  void forget_setting_answers(const PlayerUuid& player);
  // What `game.set_main_slots` fixed, or none.
  std::optional<uint32_t> main_slots();
  // What `game.set_slot_grain` fixed, or 1.
  uint32_t slot_grain();

 private:
  ModVm() = default;

  std::unique_ptr<lua::State> state_;
  uint32_t budget_ = 0;
  DisabledModsHandle disabled_;
  ModLedgerHandle ledger_ = std::make_shared<ModLedger>();
  HostSlots slots_;
  std::shared_ptr<SeedCell> seed_;
  std::shared_ptr<Guarded<StarCache>> stars_;
  std::set<std::string> reference_mods_;
  std::shared_ptr<LogWindow> log_window_ = std::make_shared<LogWindow>();
  std::shared_ptr<QuotaLog> quota_log_ = std::make_shared<QuotaLog>();
  std::vector<WriteQuotas> write_quotas_;
  bool ticking_ = false;  // whether run_on_tick has run: the simulation's VM
  std::shared_ptr<const std::atomic<bool>> stop_;
  // The tick's bound: the CPU time its entries took and the time they held
  // the thread, whether the tick began it before its tickers' turn, and
  // whether the caller begins its ticks at all.
  std::chrono::nanoseconds tick_cpu_{0};
  std::chrono::nanoseconds tick_held_{0};
  bool tick_begun_ = false;
  bool ticks_begun_ = false;
  // The entity time each stepper that waited is owed, the most any was owed
  // when the tick began, and whether one of those had its turn past the
  // bound this tick.
  std::map<std::string, uint32_t, std::less<>> owed_steps_;
  uint32_t longest_owed_ = 0;
  bool owed_step_taken_ = false;
  // The ticker asked first next tick, the first that waited for its turn in
  // the last one; and the ticks owed to each mod that waited.
  size_t ticker_turn_ = 0;
  std::map<std::string, uint32_t, std::less<>> owed_ticks_;
  // What each ticker's calls cost the tick lately (the dearest, fading) and
  // the CPU time its last call took.
  struct TickCost {
    std::chrono::nanoseconds lately{0};
    std::chrono::nanoseconds last{0};
    // The times its last two slices held the tick, the last first; as many
    // as it had.
    std::array<std::chrono::nanoseconds, 2> held_before{};
    int held_seen = 0;
  };
  std::map<std::string, TickCost, std::less<>> tick_cost_lately_;
  std::map<std::string, std::shared_ptr<ModLog>, std::less<>> mod_logs_;
  std::map<std::string, lua::State::Account, std::less<>> accounts_;
  std::set<std::string, std::less<>> released_;  // disabled mods already let go of
  // Declared after the state but destroyed first: a Ref frees its registry slot.
  std::map<std::string, lua::Ref, std::less<>> environments_;
  std::map<std::string, PausedCall, std::less<>> spare_threads_;
  // The tickers' calls paused at the end of a tick's time for mods, in the
  // order they paused: one a mod at most, whose next calls wait meanwhile.
  std::vector<std::pair<std::string, PausedCall>> paused_ticks_;
  // An entity step under way across ticks (runners/world_steps.cpp): the
  // entities it steps with the time it hands them, the next to step, and the
  // call of that one where it paused inside it. One a mod at most, whose next
  // steps wait meanwhile.
  struct PausedStep {
    std::vector<uint64_t> entities;
    uint32_t dt = 0;
    size_t next = 0;
    std::optional<PausedCall> call;
  };
  std::map<std::string, PausedStep, std::less<>> paused_steps_;
  // The random ticks paused at the end of a tick's time for mods, in the
  // order they paused: one a mod at most (runners/world_steps.cpp).
  std::vector<std::pair<std::string, PausedCall>> paused_random_ticks_;
  // What the random ticks may still take of the tick's time for mods: they
  // leave half of it to the tick's other entries, of a paused call's
  // bound too (`ModLedger::held_bound`).
  SliceLimit random_tick_room(bool paused = false) const;
  // Goes on with `step` until it ends or pauses (its `next` short of its end).
  Result<std::optional<std::pair<std::string, ScriptError>>, ScriptError> go_on_stepping(std::string_view mod_id,
                                                                                         PausedStep& step);
};

// The text of `init.lua` in a mod's directory: a regular UTF-8 file inside it,
// of at most 16 MiB. Anything else is "could not read `…`".
Result<std::string, HostError> read_init_script(const std::filesystem::path& dir);

// The registry tables a new VM makes, content tables and hook lists together.
std::span<const char* const> registry_tables();

}  // namespace varnok::script
