/*
 * Sends players their slot selections, turns and abilities, and retries what an outbox refused.
 * Selections and turns are one-off requests, so refused ones wait in the tick memory. Abilities
 * are state, so a flag on the player is enough: clearing it makes a later tick build the message
 * afresh from the current values.
 */
#include "server/tick/abilities.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace varnok::tick {

namespace {

// NaN and infinities become 1; with a top of 16, 20 becomes 16 and -1 becomes 0.
float held(float v, float top) { return std::isfinite(v) ? std::clamp(v, 0.0f, top) : 1.0f; }

wire::ServerMessage message_of(const SlotSelection& s) { return {wire::ServerMessage::SelectSlot{s.slot}}; }
wire::ServerMessage message_of(const PlayerTurn& t) { return {wire::ServerMessage::Facing{t.look[0], t.look[1]}}; }

// What the mods asked for this tick after what an outbox refused before; a
// refusal is kept for the next tick while the player is still there.
template <typename Request>
void send_requests(TickContext& ctx, std::vector<Request>& owed, RequestQueue<Request>* queue) {
  // Emptying the owed list first lets the loop below refill it with new refusals. Older requests
  // stay ahead of this tick's, so a player's latest one is pushed last.
  std::vector<Request> requests = std::exchange(owed, {});
  if (queue != nullptr) {
    for (Request& r : queue->take()) requests.push_back(std::move(r));
  }
  for (const Request& r : requests) {
    MessagePush push = ctx.shared.push_message(r.player, message_of(r));
    if (!push.delivered && ctx.shared.player_chunk(r.player)) owed.push_back(r);
  }
}

void send_abilities(TickContext& ctx) {
  std::vector<std::pair<PlayerUuid, wire::ServerMessage::PlayerAbilities>> due;
  {
    auto players = ctx.shared.players->lock();
    if (!players.ok()) return;
    for (auto& [uuid, player] : **players) {
      if (player.abilities_sent) continue;
      // Marked before the push, while the lock is held: a change made after the lock is released
      // can clear the flag again, and marking it later would lose that change.
      player.abilities_sent = true;
      due.emplace_back(uuid, abilities_message(player.abilities, ctx.shared.tables.operators.contains(uuid)));
    }
  }
  std::vector<PlayerUuid> refused;
  for (auto& [uuid, message] : due) {
    if (!ctx.shared.push_message(uuid, wire::ServerMessage{std::move(message)}).delivered) refused.push_back(uuid);
  }
  if (refused.empty()) return;
  // Told again next tick, unless a change meanwhile has cleared the flag anyway.
  auto players = ctx.shared.players->lock();
  if (!players.ok()) return;
  for (const PlayerUuid& uuid : refused) {
    // The lock was released during the pushes, so the player may be gone by now.
    if (auto it = (*players)->find(uuid); it != (*players)->end()) it->second.abilities_sent = false;
  }
}

}  // namespace

wire::ServerMessage::PlayerAbilities abilities_message(const std::optional<PlayerAbilities>& abilities,
                                                       bool is_operator) {
  const PlayerAbilities& a = abilities ? *abilities : kDefaultAbilities;
  // The operator's extra right only adds to flying; it never takes away what the player already
  // has.
  return {.fly = is_operator ? (a.fly || a.operator_fly) : a.fly,
          .speed = held(a.speed, 16),
          .sprint = a.sprint,
          .wind_sky = a.wind_sky,
          .gravity = held(a.gravity, 4)};
}

void send_slots_and_abilities(TickContext& ctx, TickFrame&) {
  HostRequests* requests = ctx.host_requests;
  send_requests(ctx, ctx.memory.selections_owed, requests ? &requests->slot_selections : nullptr);
  send_requests(ctx, ctx.memory.turns_owed, requests ? &requests->turns : nullptr);
  send_abilities(ctx);
}

}  // namespace varnok::tick
