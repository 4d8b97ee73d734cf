// One simulation step: the world comes out of the loop's slot, every phase
// runs in one fixed order with a profiler span closing each group of phases,
// and the world goes back. The order is data (`kTickOrder`) so that a phase
// added later takes its place without moving the spans around it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/phys/body.h"
#include "core/phys/separate.h"
#include "core/pos.h"
#include "core/script/runners/player_events.h"
#include "server/lease/ride.h"
#include "server/lease/world_lease.h"
#include "server/state/host_requests.h"
#include "server/state/shared_state.h"
#include "server/state/sim_control.h"
#include "server/tick/chat_log.h"
#include "server/tick/request_pace.h"
#include "server/tick/profiler.h"
#include "server/world/server_world.h"

namespace varnok {
class DomainHost;
class ServerEntities;
template <typename T>
class RwGuarded;
namespace script {
class ModVm;
}
}  // namespace varnok

namespace varnok::tick {

class ServerTrace;
struct BodyTables;
class OpenForms;

using WorldSlot = std::optional<world::ServerWorld>;

// What the tick shares with the script host objects: the lease through which
// hooks reach the world, and the nodes the mods' path searches may still
// expand in this tick.
struct HostState {
  static constexpr uint32_t kPathAllowance = 8000;
  WorldLease lease;
  std::atomic<uint32_t> path_allowance{kPathAllowance};
};

enum class Phase : uint8_t {
  IdentityChanges,
  PlanStamps,
  ModEdits,
  PlayerEdits,
  BodyStepping,
  JoinsAndLeaves,
  Digging,
  Placing,
  Use,
  RandomTicks,
  DomainTransfers,
  SlotsAndAbilities,
  DestroyedDomains,
  ChunkServing,
  ServedChunkLight,
  PunchesAndActions,
  Chat,
  DialogEvents,
  EntityStepping,
  EntityReplication,
  ModPours,
  FluidStep,
  Relighting,
  Unloading,
  TimeOfDay,
  SaveChunks,
  SaveModState,
  SaveEntities,
  SaveFluid,
};

// One row of the order: a phase, or (when `phase` is none) the close of the
// span named `span`. Rows marked `save_only` run on saving ticks only.
struct TickStep {
  std::optional<Phase> phase;
  std::string_view span;
  bool save_only = false;
};

inline constexpr TickStep run(Phase p, bool save_only = false) { return {p, {}, save_only}; }
inline constexpr TickStep span(std::string_view name, bool save_only = false) {
  return {std::nullopt, name, save_only};
}

inline constexpr std::array kTickOrder{
    run(Phase::IdentityChanges),   run(Phase::PlanStamps),         run(Phase::ModEdits),
    run(Phase::PlayerEdits),       span("edits"),                  run(Phase::BodyStepping),
    run(Phase::JoinsAndLeaves),    span("players"),                run(Phase::Digging),
    span("digging"),               run(Phase::Placing),            run(Phase::Use),
    span("placing"),               run(Phase::RandomTicks),        run(Phase::DomainTransfers),
    run(Phase::SlotsAndAbilities), run(Phase::DestroyedDomains),   span("mods"),
    run(Phase::ChunkServing),      span("serving"),                run(Phase::ServedChunkLight),
    span("light"),                 run(Phase::PunchesAndActions),  run(Phase::Chat),
    run(Phase::DialogEvents),      span("player hooks"),           run(Phase::EntityStepping),
    run(Phase::EntityReplication), span("entities"),               run(Phase::ModPours),
    run(Phase::FluidStep),         run(Phase::Relighting),         span("fluid"),
    run(Phase::Unloading),         span("unload"),                 run(Phase::TimeOfDay),
    run(Phase::SaveChunks, true),  span("save chunks", true),      run(Phase::SaveModState, true),
    span("save mod state", true),  run(Phase::SaveEntities, true), span("save entities", true),
    run(Phase::SaveFluid),         span("saving"),
};

// The slowest tick that went over its budget, for the server's status.
struct SlowestTick {
  uint64_t micros = 0;
  std::string report;
};

// A block whose light may have changed, in world block coordinates.
struct RelightAt {
  std::string domain;
  BlockPos pos;
  friend bool operator==(const RelightAt&, const RelightAt&) = default;
};

// One domain's crowd pass as the last tick worked it out: the bodies in the
// order given and the pushes they got.
struct CrowdMemo {
  std::string domain;
  std::vector<PushBody> bodies;
  std::vector<std::array<float, 3>> pushes;
};

// What a body step writes of a player.
struct SteppedBody {
  ChunkPos chunk;
  std::array<float, 3> body{};
  std::array<float, 3> velocity{};
  uint8_t jump_cooldown = 0;
  bool on_ground = false;
  float fall = 0;
  float landing_fall = 0;
  float submerged = 0;
  uint8_t animation = 0;
  std::optional<BlockPos> last_block;
};

// A player whose last full body step changed nothing, with everything that
// step read: the same body, drive and domain, and the world answering the
// step's lookups the same, make the next step change nothing either.
struct BodyRest {
  PlayerUuid player;
  bool resting = false;
  std::string domain;
  SteppedBody body;
  Drive drive;
  float speed = 1;
  float gravity = 1;
  bool digging = false;
  uint64_t last_punch_tick = 0;
  std::vector<ViewRead> reads;
  // A player met for the first time has just joined at the spawn, perhaps
  // inside terrain: its body is lifted up its column to the first place it
  // fits, and held still while a chunk of the column is not in memory. Where
  // the lift last left it (none: the spawn); a body found anywhere else was
  // moved by a mod, and stays where it was put.
  bool lifting = true;
  std::optional<std::pair<ChunkPos, std::array<float, 3>>> lifted_to;
};

// What the loop keeps for the tick from one tick to the next.
struct TickMemory {
  TickStats totals;           // summed over every tick since the start
  TickStats previous_minute;  // `totals` at the last minute report
  bool ran_over_this_minute = false;  // a tick since the last minute report went over its budget
  uint32_t overs_this_minute = 0;     // how many did
  // How many mods were disabled when their dialogs were last closed: a
  // disabled mod opens no more, so the open dialogs are looked through only
  // when another mod has been disabled since.
  size_t disabled_mods_closed = 0;
  SlowestTick slowest;
  bool chunks_left = false;  // the last save left dirty chunks behind
  bool entities_left = false;  // the last save left chunks' entities unwritten
  // The last save left containers or stored keys marked, and the write its
  // slices last handed over: a slice waits until the one before it landed.
  bool mod_state_left = false;
  uint64_t mod_state_write = 0;
  // The last write of the domain registry handed over.
  uint64_t domain_write = 0;
  // Player records wait in the world's queue: the next tick saves.
  bool players_queued = false;
  // Blocks the relighting budget left over, in their order: the next tick
  // relights them before its own.
  std::vector<RelightAt> relight_owed;
  std::atomic<bool> save_requested{false};
  // A save an operator asked for, watched until it is on disk: what the
  // world held unsaved then is written once a save tick leaves nothing behind
  // and every write handed over until then has landed.
  struct RequestedSave {
    uint64_t failures_before = 0;  // the world's failed writes when it was asked for
    uint64_t through = 0;          // the last write its saves handed over
    bool caught_up = false;        // a save tick since left nothing unsaved
    // Containers and stored keys go in rounds that each hold one tick's
    // state: a round under way when it was asked for holds an older one,
    // so the save waits for a round begun since to hand over its last slice
    // (or for a look that finds nothing to save).
    bool mod_round_begun = false;
    bool mod_state_caught_up = false;
  };
  std::optional<RequestedSave> requested_save;
  std::atomic<uint64_t> chunks_dirty{0};
  std::atomic<uint64_t> summary_rows{0};
  std::atomic<uint64_t> chunks_lit{0};        // chunks holding light now
  std::atomic<uint64_t> chunks_relit{0};      // chunks lit for the first time, in total
  std::atomic<uint64_t> chunks_generated{0};  // chunks the workers made, in total
  // The last overworld chunk random ticks visited; the next tick goes on after it.
  std::optional<ChunkPos> random_ticks_after;
  // Destroyed domains whose stored rows are still to be deleted, each tried
  // again from `next_tick` on.
  struct DomainToDelete {
    std::string domain;
    uint64_t next_tick = 0;
    uint64_t wait = 0;  // ticks between the last two tries
    friend bool operator==(const DomainToDelete&, const DomainToDelete&) = default;
  };
  std::vector<DomainToDelete> domains_to_delete;
  // The players' requests that wait for a later tick, one pace per queue.
  struct Paces {
    RequestPace<EditRequest> edits{kRequestShare};
    RequestPace<PlacementRequest> placements{kRequestShare};
    RequestPace<UseRequest> uses{kRequestShare};
    RequestPace<PunchRequest> punches{kRequestShare};
    RequestPace<ActionRequest> actions{kRequestShare};
    RequestPace<SettingChange> settings{kSettingShare};
    RequestPace<ChatRequest> chat{kRequestShare};
    RequestPace<DialogEventRequest> dialog_events{kRequestShare};
    // A player who left.
    void forget(const PlayerUuid& player) {
      edits.forget(player);
      placements.forget(player);
      uses.forget(player);
      punches.forget(player);
      actions.forget(player);
      settings.forget(player);
      chat.forget(player);
      dialog_events.forget(player);
    }
  };
  Paces paces;
  // How much of each player's chat reaches the log.
  ChatLogBound chat_log;
  // What an outbox refused, to be sent again by a later tick.
  std::vector<SlotSelection> selections_owed;
  std::vector<PlayerTurn> turns_owed;
  std::set<PlayerUuid> view_slots_owed;
  std::atomic<uint64_t> chunks_unloaded{0};   // chunks that left memory, in total
  std::atomic<uint64_t> chunks_loaded{0};     // chunks in memory now
  // The body phase's crowd passes of the last tick, one per domain.
  std::vector<CrowdMemo> crowds;
  // The body phase's players at rest, ascending by player.
  std::vector<BodyRest> rests;
  // The players map's entries as the body phase met them in the last tick,
  // by address, to be prefetched; never read.
  std::vector<uintptr_t> player_nodes;
};

struct ServingParts;
struct WorldParts;
struct PlayerParts;

// What the simulation loop hands to every tick. The tick keeps none of it
// after it returns.
struct TickContext {
  WorldSlot& world_slot;
  HostState& host;
  TickProfiler& profiler;
  SharedState& shared;
  TickMemory& memory;
  // Chunks the tick itself must generate (an edit in a chunk never made).
  world::ChunkGenerator& generator;
  // Sees every phase as it starts, for tests and traces; may be empty.
  std::function<void(Phase)> phase_probe;
  // Null where no chunks are served (a test of the frame alone).
  ServingParts* serving = nullptr;
  // Null where the world's own processes do not run (a test of the frame alone).
  WorldParts* parts = nullptr;
  // What the body step reads of the content; null steps against the defaults.
  const BodyTables* body_tables = nullptr;
  // The body trace, when one is being written.
  ServerTrace* trace = nullptr;
  // The materials with a random-tick callback, ascending; fixed for the run.
  std::span<const MaterialId> random_tick_materials{};
  // Null where no host objects are made (a test of the frame alone).
  DomainHost* domains = nullptr;
  HostRequests* host_requests = nullptr;
  OpenForms* forms = nullptr;
  // Null where the tick keeps no players (a test of the frame alone).
  PlayerParts* players = nullptr;
};

// The tick's own state, made at its start and dropped at its end.
struct TickFrame {
  uint64_t tick = 0;
  bool saving = false;
  // Empty only while the world is lent to the hooks.
  WorldSlot world;
  // Blocks whose light must be worked out again, each in its own domain.
  std::vector<RelightAt> relight;
  // Rides that ended in this tick, in the order the phases ended them.
  std::vector<DismountRecord> dismounts;
  ServingStats serving;
  // Players who joined in this tick, in join order.
  std::vector<script::PlayerPresence> joins;
  // Players whose block changed in this tick.
  std::vector<script::PlayerMove> moves;
  // Players whose requests (other than chat lines) the paces refused in this
  // tick, and how many: each is told once, at the end of the request phases.
  std::map<PlayerUuid, size_t> requests_refused;

  void relight_at(std::string_view domain, BlockPos pos) { relight.push_back({std::string(domain), pos}); }

  world::ServerWorld& the_world();
};

// Whether this tick saves: every 40th tick, every tick while the last save
// left dirty chunks, entities or mod state or player records wait, and once after an operator asked
// for a save.
bool is_save_tick(uint64_t tick, TickMemory& memory);

// Hands the world to the hooks for one or more hook calls.
void lend(TickContext& ctx, TickFrame& frame);
void take_back(TickContext& ctx, TickFrame& frame);

// This tick's share of a request queue: what `pace` lets through of what
// `arrived`; the refusals are counted into the frame's notices.
template <typename T>
std::vector<T> paced(TickFrame& frame, RequestPace<T>& pace, Intake<T> arrived) {
  typename RequestPace<T>::Turn turn = pace.take(std::move(arrived));
  for (const auto& [player, refused] : turn.refused) frame.requests_refused[player] += refused;
  return std::move(turn.requests);
}
// Tells every player with refused requests how many, once.
void tell_refused_requests(TickContext& ctx, TickFrame& frame);

void run_tick(TickContext& ctx, uint64_t tick);

}  // namespace varnok::tick
