// The one record through which the server's threads meet: the simulation
// thread, every connection task, RCON and the script host objects hold a
// counted reference to it. Start-up fills the immutable tables before any of
// those threads exists; every part that changes has a lock of its own.
//
// A poisoned part is never reported: an operation that finds its part poisoned
// answers as if the part were empty (none, false, 0, an empty list) and a write
// changes nothing.
//
// Lock order, where two are ever held together: the roster and the players map
// never together; the players map before the `messages`, `particle_bursts` and
// `show_overs` outboxes, never before a standing setting; the players map, then
// selected slots, then inventories, then inventory changes, then inventory
// saves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain.h"
#include "core/identity/registry.h"
#include "core/identity/uuid.h"
#include "core/inventory/inventory.h"
#include "core/inventory/yield.h"
#include "core/panic.h"
#include "core/pos.h"
#include "core/sync.h"
#include "core/wire/server_message.h"
#include "server/domains/shared_domains.h"
#include "server/state/allowlist.h"
#include "server/state/broadcast.h"
#include "server/state/counted_guarded.h"
#include "server/state/inventory_saves.h"
#include "server/state/outboxes.h"
#include "server/state/players.h"
#include "server/state/request_queue.h"
#include "server/state/requests.h"
#include "server/state/sim_control.h"
#include "server/state/sky_table.h"
#include "server/state/standing_setting.h"

namespace varnok {

// The mods' pushable assets; never changed once the server runs.
class ContentIndex;

// A registered tool as digging sees it.
struct ToolRecord {
  std::string id;
  float speed = 1;  // its dig speed where no per-material speed applies
  uint8_t brush = kBrushBlock;
};

// Runtime material ids to the ids clients were given.
struct ClientMaterialMap {
  static constexpr uint16_t kNone = 0xFFFF;
  static constexpr uint16_t kUnknown = 1;  // "engine:unknown"

  std::vector<uint16_t> table;  // indexed by runtime id; kNone for no client id
  bool pass_through = true;     // both numberings are the same

  // An id without a client id is sent as "engine:unknown".
  uint16_t client_id(MaterialId id) const;
  // The runtime id a client's id stands for; none for an id no client was given.
  std::optional<MaterialId> runtime_id(uint16_t client) const;
};

// What the join burst sends, built once at start-up.
struct JoinTables {
  std::vector<wire::WelcomeMod> mods;
  uint64_t mod_set = 0;
  std::vector<wire::MaterialEntry> materials;
  std::vector<wire::ToolEntry> tools;
  std::vector<wire::FluidEntry> fluids;
  std::vector<wire::ActionEntry> actions;
  std::vector<wire::SoundEntry> sounds;
  std::vector<wire::SoundBinding> sound_bindings;
  std::vector<wire::HudScriptEntry> hud_scripts;
  std::vector<wire::AssetEntry> fonts;
  std::vector<wire::ModSettingEntry> settings;
  std::vector<wire::AssetEntry> pictures;
  std::vector<wire::ModelEntry> models;
  std::optional<wire::ThemeEntry> theme;
  std::optional<wire::CloudDeckSpec> cloud_deck;
};

// The parts of the shared state that never change after start-up; read
// without a lock.
struct SharedTables {
  JoinTables join;
  ClientMaterialMap material_mapping;
  SkyTable sky_table;
  // Where a fresh world's clock starts, in ticks; the day length is the sky table's.
  uint64_t start_of_day = 0;
  std::shared_ptr<const ContentIndex> content_index;
  std::set<PlayerUuid> operators;

  std::map<std::string, ToolRecord, std::less<>> tools;
  std::optional<std::string> default_tool;
  std::map<std::string, std::map<MaterialId, float>, std::less<>> tool_speeds;
  // What a material pays when dug, per full block; a material without an
  // entry pays itself.
  std::map<MaterialId, DropsTable> breaking_rules;
  // The material a block drops as an item, unless every material drops as itself.
  std::map<MaterialId, MaterialId> drop_materials;
  bool drops_pass_through = false;
  // Materials that always occupy their own shape.
  std::map<MaterialId, uint32_t> whole_materials;
  std::set<MaterialId> billboard_materials;
  std::set<MaterialId> non_sweeping_materials;
  std::set<MaterialId> unplaceable_materials;
  std::map<std::string, MaterialId, std::less<>> material_ids;
  // Hardness, then dominance.
  std::map<MaterialId, std::pair<float, float>> material_hardness;

  std::optional<uint32_t> main_slots;
  std::vector<ViewSize> inventory_views;
  ItemSet item_materials;
  uint32_t slot_grain = 1;

  uint64_t welcome_tag = 0;
  std::array<uint8_t, 32> cert_fingerprint{};
  uint32_t player_limit = 16;
  BlockPos spawn{0, 1, 0};
  uint8_t view_distance = 8;
  uint8_t vertical_view_distance = 12;
  size_t broadcast_capacity = kBroadcastCapacity;
};

// A stack a player earned but could not hold, waiting for the tick to drop it
// into the world as a dropped-stack entity at the player.
struct StackToDrop {
  PlayerUuid player;
  std::string domain;
  ChunkPos chunk;
  std::array<float, 3> offset{};  // cells inside `chunk`
  Stack stack;
};

struct RosterEntry {
  std::string name;
  uint64_t session = 0;  // the join that made the entry
};

class SharedState;

// What the client is told of a dig in progress; none without one.
std::optional<wire::ServerMessage::DigProgress> dig_progress_of(const DigProgress& dig);

// A player's place in the world for as long as the value lives: dropping it
// takes the player out of the shared state. Only the entries this join made
// are removed, so a newer join of the same identity is left alone.
class JoinedPlayer {
 public:
  JoinedPlayer(JoinedPlayer&& other) noexcept
      : state_(std::move(other.state_)), player_(other.player_), session_(other.session_) {}
  JoinedPlayer& operator=(JoinedPlayer&&) = delete;
  JoinedPlayer(const JoinedPlayer&) = delete;
  JoinedPlayer& operator=(const JoinedPlayer&) = delete;
  ~JoinedPlayer();

  const PlayerUuid& player() const { return player_; }
  uint64_t session() const { return session_; }
  const std::shared_ptr<SharedState>& state() const { return state_; }

 private:
  friend class SharedState;
  JoinedPlayer(std::shared_ptr<SharedState> state, PlayerUuid player, uint64_t session)
      : state_(std::move(state)), player_(player), session_(session) {}
  std::shared_ptr<SharedState> state_;
  PlayerUuid player_;
  uint64_t session_ = 0;
};

// Made with std::make_shared: every joined player holds a reference to it.
class SharedState : public std::enable_shared_from_this<SharedState> {
 public:
  explicit SharedState(SharedTables tables, std::shared_ptr<SimControl> sim = std::make_shared<SimControl>());
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  ~SharedState();

  // ---- players and the roster (players.cpp) ----

  // Puts the player into the world at the spawn block. A second join of the
  // same identity replaces the first one's entries.
  JoinedPlayer join_player(const PlayerUuid& player, std::string name);
  // A fresh player entry at `at`, replacing any entry of the same identity.
  void insert_player(const PlayerUuid& player, BlockPos at, uint64_t session = 0);
  std::vector<std::pair<PlayerUuid, std::string>> connected_players();
  bool is_player_here(const PlayerUuid& player);

  std::vector<PlayerBox> player_positions();
  std::optional<PlayerBody> player_body(const PlayerUuid& player);
  std::optional<std::pair<ChunkPos, std::array<float, 3>>> player_eye(const PlayerUuid& player);
  std::optional<ChunkPos> player_chunk(const PlayerUuid& player);
  // "overworld" for a player who is not here.
  std::string copy_player_domain(const PlayerUuid& player);
  std::optional<std::pair<std::string, ChunkPos>> player_domain(const PlayerUuid& player);
  std::vector<std::pair<std::string, ChunkPos>> player_summaries();
  uint32_t count_players_in_domain(std::string_view domain);

  // Keeps the newest look, and the input itself when it falls in the window.
  bool apply_player_input(const PlayerUuid& player, uint64_t sequence, const InputRecord& input,
                          std::array<float, 2> look);
  // Consumes the player's inputs due by `tick`; the body step then moves the
  // body with the answer.
  std::optional<InputRecord> take_player_input(const PlayerUuid& player, uint64_t tick);
  // An unregistered tool becomes none; any dig in progress is abandoned.
  void set_held_tool(const PlayerUuid& player, std::optional<std::string> tool);
  std::optional<wire::ServerMessage::PlayerState> take_player_state(const PlayerUuid& player);
  bool may_fly(const PlayerUuid& player);

  // What a connection's step reads from the player's entry, in one hold of
  // the players lock.
  struct PlayerStep {
    std::string domain;
    ChunkPos chunk;
    wire::ServerMessage::PlayerState state;
    std::optional<wire::ServerMessage::DigProgress> dig;
    // As `chunk_send_budget` answers it.
    uint32_t chunk_budget = 2;
  };
  // None when the player is not here.
  std::optional<PlayerStep> take_player_step(const PlayerUuid& player);

  // ---- request queues (requests.cpp) ----

  // Every player has a share of each request queue (`RequestShare`): a push
  // past it is refused, and counted for the tick to tell the player. The
  // connection task, which knows the peer, logs what it had refused.
  bool push_edit(EditRequest edit) { return edits.push(std::move(edit)); }
  bool push_punch(const PlayerUuid& player, uint64_t entity) { return punches.push({player, entity}); }
  bool push_use(UseRequest use) { return uses.push(std::move(use)); }
  // Only actions some mod registered.
  bool push_action(const PlayerUuid& player, std::string action, bool pressed);
  // Only answers to settings that exist, with a value within their options.
  bool push_setting_change(const PlayerUuid& player, std::string setting, uint32_t value);
  bool push_chat(const PlayerUuid& player, std::string text) { return chats.push({player, std::move(text)}); }
  bool push_dialog_event(DialogEventRequest event) { return dialog_events.push(std::move(event)); }
  bool push_placement(PlacementRequest placement) { return placements.push(std::move(placement)); }
  // The engine's own (the stamps), within its reserved places.
  bool push_mod_cell_write(std::string_view domain, CellWrite write) {
    return push_mod_cell_write_for({}, domain, write) == ModEditPush::Queued;
  }
  bool push_mod_merge(std::string_view domain, MaterialId material, BlockPos pos, uint32_t mask) {
    return push_mod_merge_for({}, domain, material, pos, mask) == ModEditPush::Queued;
  }
  // A mod's, within its share of the queue (empty `maker`: the engine's).
  ModEditPush push_mod_cell_write_for(std::string_view maker, std::string_view domain, CellWrite write);
  ModEditPush push_mod_merge_for(std::string_view maker, std::string_view domain, MaterialId material, BlockPos pos,
                                 uint32_t mask);

  Intake<EditRequest> take_edits() { return edits.take(); }
  Intake<PunchRequest> take_punches() { return punches.take(); }
  Intake<UseRequest> take_uses() { return uses.take(); }
  Intake<ActionRequest> take_actions() { return actions.take(); }
  Intake<SettingChange> take_setting_changes() { return setting_changes.take(); }
  Intake<ChatRequest> take_chats() { return chats.take(); }
  Intake<DialogEventRequest> take_dialog_events() { return dialog_events.take(); }
  std::vector<ModEdit> take_mod_edits() { return mod_edits.take(); }
  Intake<PlacementRequest> take_placements() { return placements.take(); }

  // None when 512 requests are pending (or the queue is poisoned).
  // `settlements` is counted up when the request is answered or dropped.
  std::optional<ReplyReceiver<ChunkReply>> request_chunks(std::string_view domain, ChunkPos pos, bool summary,
                                                          uint8_t level,
                                                          std::shared_ptr<std::atomic<uint64_t>> settlements = {});
  // At most 22, of which at most 5 summaries; the rest keep their order.
  std::vector<ChunkRequest> take_chunk_requests();
  std::vector<ChunkRequest> drain_chunk_requests();
  // Back to the front, in the list's order, ahead of anything queued since.
  void requeue_chunk_requests(std::vector<ChunkRequest> requests);
  size_t pending_chunk_requests();
  // How many chunk requests one connection may have in flight.
  uint32_t chunk_send_budget();
  static uint32_t chunk_send_budget(size_t players_here);

  // ---- inventories (inventories.cpp, inventory_moves.cpp) ----

  Inventory new_inventory() const;
  void ensure_player_views(const PlayerUuid& player);
  void remove_inventory(const PlayerUuid& player);
  std::vector<std::pair<PlayerUuid, Inventory>> inventories_to_save();
  void mark_inventory_changed(const PlayerUuid& player);
  bool take_inventory_changed(const PlayerUuid& player);

  bool apply_inventory_click(const PlayerUuid& player, std::string_view view, uint32_t slot, uint8_t kind,
                             std::optional<std::string_view> target);
  bool swap_offhand(const PlayerUuid& player, uint32_t slot);
  bool put_back_carried(const PlayerUuid& player);
  // Onto the cursor; what fits nowhere is dropped into the world at the player.
  void give_unclaimed_drops(const PlayerUuid& player, Stack stack);
  std::vector<Stack> inventory_of(const PlayerUuid& player, std::string_view view);
  std::vector<Stack> main_inventory(const PlayerUuid& player);
  wire::WireStack stack_for_client(const Stack& stack) const;
  // One message per view, in the inventory's view order.
  std::vector<wire::ServerMessage> view_slots_message(const PlayerUuid& player);
  // The message of one view; none when the player or the view is missing.
  std::optional<wire::ServerMessage> view_slots_message(const PlayerUuid& player, std::string_view view);

  void store_inventory(const PlayerUuid& player, Inventory inventory);
  // Answers the units left over.
  uint32_t give_to_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                          Stack stack);
  // Answers the units taken.
  uint32_t take_from_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                            const Stack& match, uint32_t wanted);
  uint32_t take_from_player(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                            const StackKey& key, uint32_t wanted);
  uint32_t take_from_main(const PlayerUuid& player, const Stack& match, uint32_t wanted);
  // Into "player:main"; what fits nowhere is dropped into the world at the player.
  void put_stack(const PlayerUuid& player, std::vector<Stack> stacks);
  std::pair<std::optional<Stack>, std::optional<Stack>> held_stacks(const PlayerUuid& player);
  // The same for each of `players` (ascending, no repeats), in their order,
  // under one hold of each table.
  std::vector<std::pair<std::optional<Stack>, std::optional<Stack>>> held_stacks(std::span<const PlayerUuid> players);
  std::optional<Inventory> inventory_snapshot(const PlayerUuid& player);
  bool main_has_room(const PlayerUuid& player, std::span<const Stack> stacks);
  std::optional<Stack> split_carried(const PlayerUuid& player, SplitMode mode);
  void select_slot(const PlayerUuid& player, uint16_t slot);
  // Stacks that fitted nowhere, for the tick to drop into the world.
  std::vector<StackToDrop> take_stacks_to_drop() { return stacks_to_drop.take(); }

  // ---- digging (digging.cpp) ----

  struct DiggingPlayer {
    PlayerUuid player;
    std::array<int32_t, 3> target{};
    uint8_t brush = kBrushNone;
    bool fresh = false;  // nothing advanced or removed yet
  };
  // Bits of `advance_dig`'s answer.
  static constexpr uint64_t kDigCellsMask = 0xFFFFFFFFull;
  static constexpr uint64_t kDigFinished = 1ull << 32;
  static constexpr uint64_t kDigFirstCells = 1ull << 40;
  static constexpr uint64_t kDigNone = 1ull << 41;

  const ToolRecord* tool_or_default(const std::optional<std::string>& tool) const;
  std::vector<DiggingPlayer> digging_players();
  void reset_player_flags(const PlayerUuid& player);
  uint8_t held_tool_brush(const PlayerUuid& player);
  uint64_t advance_dig(const PlayerUuid& player, float hardness, uint32_t cells_present, MaterialId material);
  // Start (or keep) a dig at a cell, or cancel with none.
  void set_dig_target(const PlayerUuid& player, std::optional<std::array<int32_t, 3>> target);
  // The drops a dig hook named, by material name; unknown names are left out.
  void store_dig_drops(const PlayerUuid& player, std::optional<std::vector<std::pair<std::string, uint32_t>>> drops);
  // What the dug stacks would pay, leaving the player's dig state as it is.
  std::vector<Stack> settle_player_stacks(const PlayerUuid& player, std::vector<Stack> dug);
  // What the dug stacks pay, carrying the fractions over to the next cut.
  std::vector<Stack> collect_player_stacks(const PlayerUuid& player, std::vector<Stack> dug);
  std::optional<wire::ServerMessage::DigProgress> take_dig_progress(const PlayerUuid& player);

  // ---- outboxes and standing settings (outbox_ops.cpp) ----

  // Every push is measured against the wire's limit first: a message over
  // `kMessageByteBound` is never queued (`MessagePush::oversized`), and the
  // call of the mod that made it fails with `oversize_text`. A mod's push
  // that would take the player's outbox past `kOutboxByteBound` is refused
  // too (`MessagePush::over_bound`), its call failing with `outbox_full_text`.
  MessagePush push_message(const PlayerUuid& player, wire::ServerMessage message);
  MessagePush push_messages(const PlayerUuid& player, std::vector<wire::ServerMessage> messages);
  // Several players' pushes under one hold of the outboxes, each as
  // `push_messages` would make it, in order; one outcome per push.
  using PlayerMessages = std::pair<PlayerUuid, std::vector<wire::ServerMessage>>;
  std::vector<MessagePush> push_messages_each(std::vector<PlayerMessages> pushes);
  // The same for pushes whose every message the caller has already held
  // within `kMessageByteBound` (the entity records, split by bytes as they
  // are made), so that a tick's records are not measured twice.
  std::vector<MessagePush> push_fitted_messages_each(std::vector<PlayerMessages> pushes) {
    std::vector<MessagePush> out(pushes.size());
    return queue_measured(std::move(pushes), std::move(out));
  }
  std::vector<wire::ServerMessage> take_messages(const PlayerUuid& player);
  // False when the queue is full (the line is dropped) or poisoned.
  bool push_chat_line(const PlayerUuid& player, std::string text);
  std::vector<std::string> take_chat_lines(const PlayerUuid& player);
  bool push_particle_burst(const PlayerUuid& player, wire::ParticleBurst burst);
  std::vector<wire::ParticleBurst> take_particle_bursts(const PlayerUuid& player);
  bool push_show_over(const PlayerUuid& player, wire::ServerMessage::ShowOver badge);
  std::vector<wire::ServerMessage::ShowOver> take_show_overs(const PlayerUuid& player);

  // Each answers false only when the setting's store is poisoned.
  bool set_sky_modifier(const PlayerUuid& p, std::optional<wire::SkyModifierState> v) {
    return sky_modifiers.set(p, std::move(v));
  }
  bool set_precipitation(const PlayerUuid& p, std::optional<wire::PrecipitationEmitter> v) {
    return precipitation.set(p, std::move(v));
  }
  bool set_rainbow(const PlayerUuid& p, std::optional<wire::RainbowState> v) { return rainbows.set(p, std::move(v)); }
  bool set_clouds(const PlayerUuid& p, std::optional<wire::CloudState> v) { return clouds.set(p, std::move(v)); }
  bool set_cloud_map(const PlayerUuid& p, std::optional<wire::CloudGrid> v) { return cloud_maps.set(p, std::move(v)); }
  std::optional<wire::ServerMessage> take_sky_modifier(const PlayerUuid& player);
  std::optional<wire::ServerMessage> take_precipitation(const PlayerUuid& player);
  std::optional<wire::ServerMessage> take_rainbow(const PlayerUuid& player);
  std::optional<wire::ServerMessage> take_clouds(const PlayerUuid& player);
  std::optional<wire::ServerMessage> take_cloud_map(const PlayerUuid& player);
  void forget_sky_modifier(const PlayerUuid& p) { sky_modifiers.forget(p); }
  void forget_precipitation(const PlayerUuid& p) { precipitation.forget(p); }
  void forget_rainbow(const PlayerUuid& p) { rainbows.forget(p); }
  void forget_clouds(const PlayerUuid& p) {
    clouds.forget(p);
    cloud_maps.forget(p);
  }
  static wire::CloudGrid clone_cloud_map(const wire::CloudGrid& map) { return map; }

  void set_hud_values(const PlayerUuid& player, const std::string& mod, std::map<std::string, wire::HudValue> values);
  std::vector<wire::ServerMessage> take_hud_values(const PlayerUuid& player);
  void forget_hud_values(const PlayerUuid& player);

  // ---- fan-out and broadcast (fanout.cpp) ----

  uint32_t send_to_players(const wire::ServerMessage& message, std::optional<PlayerUuid> only);
  // Connected players within `radius` blocks of `centre` (the edge counts),
  // in the domain when one is named, narrowed to `only` when set; in uuid order.
  std::vector<PlayerUuid> players_within(std::optional<std::string_view> domain, std::array<double, 3> centre,
                                         float radius, std::optional<PlayerUuid> only);
  uint32_t send_within_radius(std::string_view domain, std::array<double, 3> centre, float radius,
                              std::optional<PlayerUuid> only, const wire::ServerMessage& message);
  // Chunk updates wait for `flush_chunk_updates`, in order; `broadcast`
  // sends them first and then its message at once.
  void broadcast_to_chunk_watchers(std::string_view domain, wire::ServerMessage message);
  void broadcast(wire::ServerMessage message);
  // As one item, in order: however many there are, they take one place in
  // the channel's ring.
  void broadcast(std::vector<wire::ServerMessage> messages);
  // The chunks that the broadcast items from `first` on (`count` of them)
  // touched; none when the journal no longer reaches back that far.
  std::optional<std::vector<ChangeJournal::Touched>> chunks_touched(uint64_t first, uint64_t count) const {
    return journal_.touched(first, count);
  }
  // Sends this tick's chunk updates, a few hundred to an item.
  void flush_chunk_updates();
  // True when at least one connection will see the kick.
  bool broadcast_kick(const PlayerUuid& player, std::string reason);
  BroadcastSubscriber subscribe();
  broadcast::Receiver<KickNotice> subscribe_kicks() { return kick_sender_.subscribe(); }
  wire::BlockChange block_change_item(const wire::BlockChange& change) const;
  std::vector<wire::WidgetNode> remap_dialog_materials(std::vector<wire::WidgetNode> widgets) const;

  // ---- sky (sky.cpp) ----

  // Fills the registry cell once; later fills are ignored.
  void fill_domain_registry(std::shared_ptr<SharedDomainRegistry> registry);
  std::shared_ptr<SharedDomainRegistry> domain_registry();
  wire::ServerMessage::Sky domain_sky_message(std::string_view domain);
  bool has_domain_sky(std::string_view domain);

  // ---- the record's parts ----

  const SharedTables tables;
  const std::shared_ptr<SimControl> sim;
  std::atomic<uint64_t> world_seed{0};
  std::atomic<uint32_t> joined{0};
  // The time of day in ticks, kept by the sky clock.
  std::atomic<uint64_t> sky_clock{0};

  Guarded<IdentityRegistry> identity_registry{"the identity registry"};
  Guarded<Allowlist> allowlist{"the allowlist"};
  Guarded<std::map<PlayerUuid, RosterEntry>> roster{"the roster"};
  // Counts the roster's changes, each after it is made: whoever copies the
  // roster can tell that its copy is still current without reading it.
  std::atomic<uint64_t> roster_changes{0};
  // Also held by the entity host.
  const std::shared_ptr<Guarded<PlayerMap>> players;

  PlayerQueue<EditRequest> edits{"the edit queue", kRequestShare};
  PlayerQueue<PunchRequest> punches{"the punch queue", kRequestShare};
  PlayerQueue<UseRequest> uses{"the use queue", kRequestShare};
  PlayerQueue<ActionRequest> actions{"the action queue", kRequestShare};
  PlayerQueue<SettingChange> setting_changes{"the setting queue", kSettingShare};
  PlayerQueue<ChatRequest> chats{"the chat queue", kRequestShare};
  PlayerQueue<DialogEventRequest> dialog_events{"the dialog event queue", kRequestShare};
  // The stamps keep a tick's stamping (plans/stamping.h spends 256 cell units
  // a tick, one edit at least each); the mods share the rest.
  ShareQueue<ModEdit> mod_edits{"the mod edit queue", kRequestQueueBound, kStampEditPlaces};
  PlayerQueue<PlacementRequest> placements{"the placement queue", kRequestShare};
  Guarded<std::deque<ChunkRequest>> chunk_requests{"the chunk-request queue"};
  // Unbounded on purpose: what lands here was earned and must not be lost.
  RequestQueue<StackToDrop> stacks_to_drop{"the dropped-stack queue", SIZE_MAX};

  CountedGuarded<std::map<PlayerUuid, Inventory>> inventories{"the inventories"};
  Guarded<std::set<PlayerUuid>> inventory_changes{"the inventory changes"};
  // The same players again, for the save of the containers they hold open,
  // whose slots change in their views: the save takes them, the resend the others.
  Guarded<std::set<PlayerUuid>> view_changes{"the view changes"};
  // And again for the save round that writes the inventories themselves.
  Guarded<InventorySaves> inventory_saves{"the inventory saves"};
  Guarded<std::map<PlayerUuid, uint16_t>> selected_slots{"the selected slots"};

  // The outboxes and the inventory changes change only through the
  // operations above: they keep the counts a step reads to pass an empty
  // outbox by without its lock.
  Guarded<ChatOutbox> chat_lines{"the chat-line outbox"};
  Guarded<BurstOutbox> particle_bursts{"the particle outbox"};
  Guarded<ShowOverOutbox> show_overs{"the badge outbox"};
  Guarded<MessageOutbox> messages{"the message outbox"};
  Guarded<HudStore> hud_values{"the HUD values"};

  StandingStore<wire::SkyModifierState> sky_modifiers{"the sky modifiers"};
  StandingStore<wire::PrecipitationEmitter> precipitation{"the precipitation"};
  StandingStore<wire::RainbowState> rainbows{"the rainbows"};
  StandingStore<wire::CloudState> clouds{"the clouds"};
  StandingStore<wire::CloudGrid> cloud_maps{"the cloud maps"};

 private:
  friend class JoinedPlayer;
  // The size of a message over `kMessageByteBound`, refused as above; 0 for
  // one that fits. `size` is its wire size either way.
  static size_t measure_for_wire(const wire::ServerMessage& message, size_t& size);
  // Queues the pushes whose outcome `out` does not already mark oversized,
  // of the wire sizes `sizes` (a list a push, in step; none for pushes
  // already fitted). A mod's push past `kOutboxByteBound` is refused and its
  // call fails with `outbox_full_text`.
  std::vector<MessagePush> queue_measured(std::vector<PlayerMessages> pushes, std::vector<MessagePush> out,
                                          std::span<const std::vector<size_t>> sizes = {});
  MessagePush queue_measured_one(const PlayerUuid& player, wire::ServerMessage message, size_t size);
  // Takes the player out, unless a newer join of the same identity owns the entries.
  void leave_player(const PlayerUuid& player, uint64_t session);
  // Forgets what the leaving session left behind for the player.
  void forget_player_settings(const PlayerUuid& player, uint64_t session);
  // Queues what fitted nowhere to be dropped at the player.
  void drop_at_player(const PlayerUuid& player, Stack stack);
  void send_item(BroadcastItem item);

  // How many players an outbox holds something for (for the HUD values: how
  // many sets wait to be sent), stored under the outbox's lock. Most outboxes
  // are empty for everyone most of the time, and every connection's step
  // looks into each of them.
  struct Waiting {
    std::atomic<size_t> chat_lines{0};
    std::atomic<size_t> particle_bursts{0};
    std::atomic<size_t> show_overs{0};
    std::atomic<size_t> messages{0};
    std::atomic<size_t> hud_sets{0};
    std::atomic<size_t> inventory_changes{0};
  };
  Waiting waiting_;

  // The last answer for a list of players of `held_stacks`, kept with the
  // slots they had selected and the inventories' hold count it was read
  // under; read and written under the inventories lock.
  struct HeldMemo {
    std::vector<PlayerUuid> players;
    std::vector<uint32_t> selected;
    std::vector<std::pair<std::optional<Stack>, std::optional<Stack>>> held;
    uint64_t holds = 0;
  };
  HeldMemo held_memo_;

  broadcast::Sender<BroadcastItem> broadcast_sender_;
  broadcast::Sender<KickNotice> kick_sender_;
  // How many rings' worth of items, and how many chunk positions at most,
  // the change journal keeps.
  static constexpr size_t kJournalRings = 16;
  static constexpr size_t kJournalChunks = 1 << 16;
  // Taken around every send, so that items are journalled in their order.
  std::mutex send_mutex_;
  ChangeJournal journal_;
  Guarded<std::vector<std::pair<std::string, wire::ServerMessage>>> pending_chunk_updates_{
      "the pending chunk updates"};
  std::atomic<uint64_t> next_session_{1};
  std::mutex registry_cell_mutex_;
  std::shared_ptr<SharedDomainRegistry> registry_cell_;
};

}  // namespace varnok
