/*
 * Takes the queued punches, actions, setting answers and chat lines of a tick, lets the paces in
 * the tick's memory decide how many go through, and hands those to the mods. A punch is first
 * checked against the positions of attacker and target, and the world is lent and taken back
 * around its hook. Actions come next and leave the world lent, which the chat phase relies on.
 * Mods that fail in a hook are disabled right after that call, before the next request is handled.
 */
#include "server/tick/punches.h"

#include "core/escape.h"
#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/tick_hooks.h"
#include "server/tick/mod_failures.h"

namespace varnok::tick {

namespace {

// A copy of what a punch needs to know of its target, so that nothing points into the entity store
// after the read has ended.
struct Target {
  std::optional<PlayerUuid> owner;
  std::string domain;
  ChunkPos chunk;
  std::array<float, 3> offset{};
};

// No entity store or an entity that is gone gives an empty result, and the punch is dropped
// silently. A failed read panics instead.
std::optional<Target> find_target(TickContext& ctx, EntityId id) {
  if (entity_store(ctx) == nullptr) return std::nullopt;
  auto read = entity_store(ctx)->read();
  if (!read.ok()) panic(entity_store(ctx)->name());
  const Entity* entity = (*read)->get(id);
  if (entity == nullptr) return std::nullopt;
  return Target{entity->owner, std::string((*read)->domain_of(id)), entity->chunk, entity->offset};
}

void punch(TickContext& ctx, TickFrame& frame, const PunchRequest& request) {
  std::optional<Target> target = find_target(ctx, request.entity);
  if (!target) return;
  std::optional<std::pair<std::string, ChunkPos>> attacker_at;
  std::array<float, 3> attacker_offset{};
  {
    // The position is copied out and the lock let go at the end of the block, so it is not held
    // while the mods run.
    auto players = ctx.shared.players->lock();
    if (!players.ok()) return;
    auto it = (*players)->find(request.player);
    if (it == (*players)->end()) return;
    attacker_at.emplace(it->second.domain, it->second.chunk);
    attacker_offset = it->second.body;
  }
  // Chunk coordinates mean nothing across domains: a body at the same
  // coordinates in another domain is not within reach.
  if (attacker_at->first != target->domain) return;
  if (!within_punch_reach(attacker_at->second, attacker_offset, target->chunk, target->offset)) {
    log::debug(kLogTarget, "a punch was thrown from further away than an arm reaches",
               {{"actor", request.player.short_form()}});
    return;
  }
  {
    // The lock was released in between, so the player is looked up afresh. The tick is recorded
    // before the hook runs, and also when there are no mods.
    auto players = ctx.shared.players->lock();
    if (players.ok()) {
      if (auto it = (*players)->find(request.player); it != (*players)->end()) it->second.last_punch_tick = frame.tick;
    }
  }
  // No return stands between lending and taking back, so the world comes back for each punch.
  // Without a VM the answer keeps its defaults and holds no failures.
  lend(ctx, frame);
  script::HookAnswer answer;
  if (script::ModVm* vm = hook_vm(ctx)) answer = vm->run_on_punch(script::PunchEvent{request.player, request.entity, target->owner});
  take_back(ctx, frame);
  disable_failed_mods(answer.failures, "mod disabled after an on_punch failure: ");
}

// The name the others see the line under; a player gone meanwhile has none.
std::string speaker_name(SharedState& shared, const PlayerUuid& player) {
  auto roster = shared.roster.lock();
  // A roster that cannot be locked costs the line its name, not its delivery.
  if (!roster.ok()) return {};
  auto it = (*roster)->find(player);
  return it == (*roster)->end() ? std::string() : it->second.name;
}

}  // namespace

bool within_punch_reach(ChunkPos attacker_chunk, const std::array<float, 3>& attacker_offset, ChunkPos target_chunk,
                        const std::array<float, 3>& target_offset) {
  const int32_t chunks[3][2] = {
      {attacker_chunk.x, target_chunk.x}, {attacker_chunk.y, target_chunk.y}, {attacker_chunk.z, target_chunk.z}};
  float sum = 0;
  for (int axis = 0; axis < 3; ++axis) {
    // The difference is widened to 64 bits because two 32-bit coordinates can lie further apart
    // than 32 bits hold. A chunk is 48 cells wide: offset 47.5 in chunk 0 against 0.5 in chunk 1
    // gives 47 - 48 = -1 cell.
    const float d = (attacker_offset[axis] - target_offset[axis]) +
                    48.0f * static_cast<float>(int64_t{chunks[axis][0]} - chunks[axis][1]);
    sum += d * d;
  }
  // Squares are compared, which saves the root, and a distance of exactly 13.5 cells still
  // reaches.
  return !(sum > kPunchReachSquared);
}

void run_punches(TickContext& ctx, TickFrame& frame) {
  // Target and attacker are looked up anew for each request, so one whose target has gone since an
  // earlier punch is dropped.
  for (const PunchRequest& request : paced(frame, ctx.memory.paces.punches, ctx.shared.take_punches())) {
    punch(ctx, frame, request);
  }
}

void run_actions_and_settings(TickContext& ctx, TickFrame& frame) {
  lend(ctx, frame);
  script::ModVm* vm = hook_vm(ctx);
  for (ActionRequest& action : paced(frame, ctx.memory.paces.actions, ctx.shared.take_actions())) {
    // The queue is taken and paced even without mods, so requests do not pile up.
    if (vm == nullptr) continue;
    script::HookAnswer answer =
        vm->run_on_action(script::ActionEvent{action.player, std::move(action.action), action.pressed});
    disable_failed_mods(answer.failures, "mod disabled after an on_action failure: ");
  }
  for (const SettingChange& answer : paced(frame, ctx.memory.paces.settings, ctx.shared.take_setting_changes())) {
    if (vm != nullptr) vm->set_setting_answer(answer.player, answer.setting, answer.value);
  }
}

void run_chat(TickContext& ctx, TickFrame& frame) {
  RequestPace<ChatRequest>::Turn turn = ctx.memory.paces.chat.take(ctx.shared.take_chats());
  // The tick's lines take one place in the broadcast ring together.
  std::vector<wire::ServerMessage> lines;
  // Operators read what was said in the log; the pace bounds how much.
  std::map<PlayerUuid, std::string> names;
  // The player list is only gathered when there is a line to log.
  if (!turn.requests.empty()) {
    for (auto& [player, name] : ctx.shared.connected_players()) names.emplace(player, std::move(name));
  }
  // An interval that ended says what it left out before the next begins.
  for (const ChatLogBound::LeftOut& left_out : ctx.memory.chat_log.due(frame.tick)) {
    ChatLogBound::say(kLogTarget, left_out);
  }
  for (ChatRequest& chat : turn.requests) {
    auto named = names.find(chat.player);
    const std::string_view name =
        named == names.end() ? std::string_view("<unnamed>") : std::string_view(named->second);
    // Charged as the log will write it: a line of controls grows sixfold.
    const std::string text = escape_controls(chat.text);
    // Only the log entry depends on this; a line that is not admitted still goes to the mods and
    // the broadcast.
    if (ctx.memory.chat_log.admit(chat.player, name, text.size(), frame.tick)) {
      log::info(kLogTarget, "chat", {{"player", name}, {"uuid", chat.player.short_form()}, {"text", text}});
    }
    script::HookAnswer answer;
    // The mods see the text as typed, not the escaped form. It is moved into the broadcast only
    // after the hook has answered.
    if (script::ModVm* vm = hook_vm(ctx)) answer = vm->run_on_chat(script::ChatLine{chat.player, chat.text});
    disable_failed_mods(answer.failures, "mod disabled after an on_chat failure: ");
    if (answer.allowed) {
      lines.emplace_back(wire::ServerMessage::Chat{chat.player, std::move(chat.text), speaker_name(ctx.shared, chat.player)});
    } else {
      // A notice carries no sender, which sets it apart from a player's line, and goes to the
      // speaker alone.
      std::string notice = answer.refusal.value_or("a mod refused that message");
      ctx.shared.push_message(chat.player, wire::ServerMessage{wire::ServerMessage::Chat{std::nullopt, std::move(notice)}});
    }
  }
  ctx.shared.broadcast(std::move(lines));
  // One message per speaker with the number of lines the pace refused; those lines reached neither
  // the mods nor the log.
  for (const auto& [speaker, refused] : turn.refused) {
    ctx.shared.push_message(speaker, wire::ServerMessage{wire::ServerMessage::Chat{std::nullopt, chat_refused_text(refused)}});
  }
}

}  // namespace varnok::tick
