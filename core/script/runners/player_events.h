// What happens to players and in the world that mods hear of: joins, leaves,
// moves into another block, a rider coming off a mount, a player using an
// entity, a fluid that could not flow, and a player acting in a dialog. Each
// record here is turned by its runner (a `ModVm` member, defined in
// player_events.cpp) into the Lua event table the handlers receive.
//
// Joins, leaves and blocked flows happen whatever a handler answers, so every
// mod hears them: a handler's false or text answer is ignored there, and a mod
// that saves a player's state when they leave is never kept from doing so by
// a mod before it. Uses of entities are asked: the first refusal ends the
// asking. A dialog event goes to the one mod that owns the dialog.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/cells.h"
#include "core/identity/uuid.h"
#include "core/inventory/stack.h"
#include "core/pos.h"
#include "core/script/dispatch.h"
#include "core/wire/client_message.h"

namespace varnok::script {

// A player joining or leaving.
struct PlayerPresence {
  PlayerUuid player;
  std::string name;  // the player's current name
};

struct PlayerMove {
  PlayerUuid player;
  BlockPos at;  // the block the feet are in
  std::string domain;
  std::optional<BlockPos> from;  // where they were last heard; none when unknown
};

// Why a rider came off: the codes the tick passes.
enum class DismountReason : uint8_t { Sneak = 0, Dismount = 1, Gone = 2, Leave = 3 };

struct Dismount {
  PlayerUuid player;
  uint64_t mount = 0;  // entity id
  uint8_t reason = 0;  // a DismountReason code
  std::string domain;
  std::array<double, 3> at{};  // where the rider was put, in blocks
};

struct UseEntity {
  PlayerUuid player;
  uint64_t target = 0;
  std::optional<PlayerUuid> owner;  // the player the entity belongs to
  std::optional<Stack> held;        // the main hand; none when empty
};

// A fluid that could not enter a block.
struct FluidFlow {
  BlockPos from;  // the block the fluid is in
  BlockPos into;  // the block it could not enter
  std::string fluid;  // the fluid's id
  uint32_t volume = 0;     // cells it presses with
  uint32_t occupancy = 0;  // the blocking block's filled cells
  MaterialId blocking = 0;
  std::optional<std::string> meets;  // the other fluid in `into`; none when terrain is in the way
};

struct DialogEvent {
  std::string owner_mod;  // the mod that opened the dialog
  PlayerUuid player;
  std::string form;  // the dialog's name as sent to the client
  wire::DialogInput input;
  std::optional<Stack> stack;  // what the player had in hand, when the event carries it
};

}  // namespace varnok::script
