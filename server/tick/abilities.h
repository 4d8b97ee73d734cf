// Hotbar slots the mods selected and the movement abilities they gave,
// queued for the players' clients. An outbox that refuses one of them gets it
// again in a later tick: a client must never keep stale abilities or slots.
#pragma once

#include <optional>

#include "server/state/players.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// What a player may do when no mod has said otherwise.
inline constexpr PlayerAbilities kDefaultAbilities{
    .fly = false, .speed = 1, .sprint = true, .wind_sky = true, .gravity = 1, .operator_fly = true};

// The abilities as the client is told them: speed held to 0..16 and gravity
// to 0..4 (1 for a value that is not finite); an operator also flies with
// `operator_fly`, which is never sent itself.
wire::ServerMessage::PlayerAbilities abilities_message(const std::optional<PlayerAbilities>& abilities,
                                                       bool is_operator);

void send_slots_and_abilities(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
