// Punches, presses and releases of the mods' actions, and answers to the
// mods' settings, handed to the mods. The engine has no damage: a punch is
// checked for reach, recorded on the attacker and reported to `on_punch`.
#pragma once

#include <array>

#include "core/pos.h"
#include "server/tick/tick.h"

namespace varnok::tick {

// Squared reach of a punch in cells (13.5 cells, four and a half blocks).
inline constexpr float kPunchReachSquared = 182.25f;

// Whether a target at `target_offset` in `target_chunk` is within an arm's
// reach of an attacker standing at `attacker_offset` in `attacker_chunk`.
bool within_punch_reach(ChunkPos attacker_chunk, const std::array<float, 3>& attacker_offset, ChunkPos target_chunk,
                        const std::array<float, 3>& target_offset);

void run_punches(TickContext& ctx, TickFrame& frame);

// Lends the world for the rest of the player hooks: actions, setting
// answers, chat and dialog events; the dialog events take it back.
void run_actions_and_settings(TickContext& ctx, TickFrame& frame);

void run_chat(TickContext& ctx, TickFrame& frame);

}  // namespace varnok::tick
