#include "server/tick/abilities.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace varnok::tick {

namespace {

float held(float v, float top) { return std::isfinite(v) ? std::clamp(v, 0.0f, top) : 1.0f; }

void send_selections(TickContext& ctx) {
  std::vector<SlotSelection> selections = std::exchange(ctx.memory.selections_owed, {});
  if (ctx.host_requests != nullptr) {
    for (SlotSelection& s : ctx.host_requests->slot_selections.take()) selections.push_back(std::move(s));
  }
  for (const SlotSelection& s : selections) {
    MessagePush push = ctx.shared.push_message(s.player, wire::ServerMessage{wire::ServerMessage::SelectSlot{s.slot}});
    if (!push.delivered && ctx.shared.player_chunk(s.player)) ctx.memory.selections_owed.push_back(s);
  }
}

void send_abilities(TickContext& ctx) {
  std::vector<std::pair<PlayerUuid, wire::ServerMessage::PlayerAbilities>> due;
  {
    auto players = ctx.shared.players->lock();
    if (!players.ok()) return;
    for (auto& [uuid, player] : **players) {
      if (player.abilities_sent) continue;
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
    if (auto it = (*players)->find(uuid); it != (*players)->end()) it->second.abilities_sent = false;
  }
}

}  // namespace

wire::ServerMessage::PlayerAbilities abilities_message(const std::optional<PlayerAbilities>& abilities,
                                                       bool is_operator) {
  const PlayerAbilities& a = abilities ? *abilities : kDefaultAbilities;
  return {.fly = is_operator ? (a.fly || a.operator_fly) : a.fly,
          .speed = held(a.speed, 16),
          .sprint = a.sprint,
          .wind_sky = a.wind_sky,
          .gravity = held(a.gravity, 4)};
}

void send_slots_and_abilities(TickContext& ctx, TickFrame&) {
  send_selections(ctx);
  send_abilities(ctx);
}

}  // namespace varnok::tick
