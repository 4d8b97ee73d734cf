// Joining and leaving, and every read and write of a player's entry for the
// tick and the connection task. Each operation is one map lookup under one
// short hold of one lock; copies are made under the lock and used after it.
#include "server/state/players.h"

#include "server/state/shared_state.h"

namespace varnok {

ConnectedPlayer ConnectedPlayer::at_block(BlockPos at, uint64_t tick) {
  ConnectedPlayer p;
  p.input = InputBuffer::starting_at(tick);
  // Arithmetic shifts and masks put a negative block in the chunk below it,
  // at a non-negative offset.
  p.chunk = ChunkPos{at.x >> 4, at.y >> 4, at.z >> 4};
  p.body = {static_cast<float>(at.x & 15) * 3 + 1.5f, static_cast<float>(at.y & 15) * 3,
            static_cast<float>(at.z & 15) * 3 + 1.5f};
  return p;
}

PlayerBox player_box(ChunkPos chunk, const std::array<float, 3>& body) {
  return PlayerBox{chunk,
                   {body[0] - kPlayerHalfWidth, body[1], body[2] - kPlayerHalfWidth},
                   {body[0] + kPlayerHalfWidth, body[1] + kPlayerHeight, body[2] + kPlayerHalfWidth}};
}

JoinedPlayer::~JoinedPlayer() {
  if (state_) state_->leave_player(player_, session_);
}

JoinedPlayer SharedState::join_player(const PlayerUuid& player, std::string name) {
  const uint64_t session = next_session_.fetch_add(1, std::memory_order_relaxed);
  joined.fetch_add(1, std::memory_order_acq_rel);
  if (auto r = roster.lock(); r.ok()) (**r)[player] = RosterEntry{std::move(name), session};
  roster_changes.fetch_add(1, std::memory_order_release);
  insert_player(player, tables.spawn, session);
  return JoinedPlayer(shared_from_this(), player, session);
}

void SharedState::insert_player(const PlayerUuid& player, BlockPos at, uint64_t session) {
  ConnectedPlayer fresh = ConnectedPlayer::at_block(at, sim->current_tick());
  fresh.session = session;
  if (auto p = players->lock(); p.ok()) (**p).insert_or_assign(player, std::move(fresh));
}

void SharedState::leave_player(const PlayerUuid& player, uint64_t session) {
  joined.fetch_sub(1, std::memory_order_acq_rel);
  if (auto r = roster.lock(); r.ok()) {
    auto it = (*r)->find(player);
    if (it != (*r)->end() && it->second.session == session) (*r)->erase(it);
  }
  roster_changes.fetch_add(1, std::memory_order_release);
  forget_player_settings(player, session);
}

void SharedState::forget_player_settings(const PlayerUuid& player, uint64_t session) {
  if (auto p = players->lock(); p.ok()) {
    auto it = (*p)->find(player);
    // A newer join of the same identity owns everything now.
    if (it != (*p)->end() && it->second.session != session) return;
    if (it != (*p)->end()) (*p)->erase(it);
  }
  // A client joins holding its first slot; kept, the old choice would name
  // the wrong held stack, and a stream of identities would fill the table.
  if (auto s = selected_slots.lock(); s.ok()) (*s)->erase(player);
  forget_hud_values(player);
  forget_sky_modifier(player);
  forget_precipitation(player);
  forget_rainbow(player);
  forget_clouds(player);
  // What was queued for this session means nothing to the next one: a later
  // connection must not open the old session's dialogs or play its sounds.
  const auto forget = [&](auto& outbox, std::atomic<size_t>& waiting) {
    auto o = outbox.lock();
    if (!o.ok()) return;
    (*o)->erase(player);
    waiting.store((*o)->size(), std::memory_order_release);
  };
  forget(chat_lines, waiting_.chat_lines);
  forget(particle_bursts, waiting_.particle_bursts);
  forget(show_overs, waiting_.show_overs);
  forget(messages, waiting_.messages);
  // Nor is what the session asked for and the tick has not taken yet: a
  // burst of chat sent just before leaving would go on being said, and
  // handed to the mods, for ticks after the speaker left.
  edits.forget(player);
  punches.forget(player);
  uses.forget(player);
  actions.forget(player);
  setting_changes.forget(player);
  chats.forget(player);
  dialog_events.forget(player);
  placements.forget(player);
}

std::vector<std::pair<PlayerUuid, std::string>> SharedState::connected_players() {
  std::vector<std::pair<PlayerUuid, std::string>> out;
  auto r = roster.lock();
  if (!r.ok()) return out;
  for (const auto& [uuid, entry] : **r) out.emplace_back(uuid, entry.name);
  return out;
}

bool SharedState::is_player_here(const PlayerUuid& player) {
  auto r = roster.lock();
  return r.ok() && (*r)->contains(player);
}

namespace {

// Runs `f` on the player's entry under the players lock; none when the player
// is absent or the lock poisoned.
template <typename F>
auto with_player(Guarded<PlayerMap>& players, const PlayerUuid& player, F&& f)
    -> std::optional<decltype(f(std::declval<ConnectedPlayer&>()))> {
  auto p = players.lock();
  if (!p.ok()) return std::nullopt;
  auto it = (*p)->find(player);
  if (it == (*p)->end()) return std::nullopt;
  return f(it->second);
}

}  // namespace

std::vector<PlayerBox> SharedState::player_positions() {
  std::vector<PlayerBox> out;
  auto p = players->lock();
  if (!p.ok()) return out;
  for (const auto& [uuid, entry] : **p) out.push_back(player_box(entry.chunk, entry.body));
  return out;
}

std::optional<PlayerBody> SharedState::player_body(const PlayerUuid& player) {
  return with_player(*players, player,
                     [](ConnectedPlayer& e) { return PlayerBody{e.look, e.chunk, e.body, e.eye()}; });
}

std::optional<std::pair<ChunkPos, std::array<float, 3>>> SharedState::player_eye(const PlayerUuid& player) {
  return with_player(*players, player, [](ConnectedPlayer& e) { return std::make_pair(e.chunk, e.eye()); });
}

std::optional<ChunkPos> SharedState::player_chunk(const PlayerUuid& player) {
  return with_player(*players, player, [](ConnectedPlayer& e) { return e.chunk; });
}

std::string SharedState::copy_player_domain(const PlayerUuid& player) {
  return with_player(*players, player, [](ConnectedPlayer& e) { return e.domain; })
      .value_or(std::string(kOverworld));
}

std::optional<std::pair<std::string, ChunkPos>> SharedState::player_domain(const PlayerUuid& player) {
  return with_player(*players, player, [](ConnectedPlayer& e) { return std::make_pair(e.domain, e.chunk); });
}

std::vector<std::pair<std::string, ChunkPos>> SharedState::player_summaries() {
  std::vector<std::pair<std::string, ChunkPos>> out;
  auto p = players->lock();
  if (!p.ok()) return out;
  for (const auto& [uuid, entry] : **p) out.emplace_back(entry.domain, entry.chunk);
  return out;
}

uint32_t SharedState::count_players_in_domain(std::string_view domain) {
  auto p = players->lock();
  if (!p.ok()) return 0;
  uint32_t n = 0;
  for (const auto& [uuid, entry] : **p) n += entry.domain == domain ? 1 : 0;
  return n;
}

bool SharedState::apply_player_input(const PlayerUuid& player, uint64_t sequence, const InputRecord& input,
                                     std::array<float, 2> look) {
  return with_player(*players, player, [&](ConnectedPlayer& e) {
           // An older input never overwrites the look of a newer one.
           if (sequence >= e.newest_input) {
             e.look = look;
             e.newest_input = sequence;
           }
           return e.input.offer(sequence, input);
         })
      .value_or(false);
}

std::optional<InputRecord> SharedState::take_player_input(const PlayerUuid& player, uint64_t tick) {
  return with_player(*players, player, [&](ConnectedPlayer& e) { return e.input.take(tick); });
}

void SharedState::set_held_tool(const PlayerUuid& player, std::optional<std::string> tool) {
  if (tool && !tables.tools.contains(*tool)) tool.reset();
  with_player(*players, player, [&](ConnectedPlayer& e) {
    e.dig.brush = kBrushNone;
    e.held_tool = std::move(tool);
    return true;
  });
}

std::optional<wire::ServerMessage::PlayerState> SharedState::take_player_state(const PlayerUuid& player) {
  auto step = take_player_step(player);
  if (!step) return std::nullopt;
  return step->state;
}

std::optional<SharedState::PlayerStep> SharedState::take_player_step(const PlayerUuid& player) {
  auto p = players->lock();
  if (!p.ok()) return std::nullopt;
  auto it = (*p)->find(player);
  if (it == (*p)->end()) return std::nullopt;
  const ConnectedPlayer& e = it->second;
  PlayerStep step;
  step.domain = e.domain;
  step.chunk = e.chunk;
  step.state.sequence = e.input.last_tick;
  if (e.riding) step.state.riding = e.riding->riding;
  step.state.chunk = e.chunk;
  step.state.offset = e.body;
  step.state.velocity = e.velocity;
  step.state.on_ground = e.on_ground;
  step.state.jump_cooldown = e.jump_cooldown;
  step.dig = dig_progress_of(e.dig);
  step.chunk_budget = chunk_send_budget((*p)->size());
  return step;
}

bool SharedState::may_fly(const PlayerUuid& player) {
  const bool op = tables.operators.contains(player);
  return with_player(*players, player,
                     [&](ConnectedPlayer& e) {
                       if (!e.abilities) return op;
                       return e.abilities->fly || (op && e.abilities->operator_fly);
                     })
      .value_or(op);
}

}  // namespace varnok
