// What the tick hands the mods: chat lines, placements, punches, action
// presses and releases, uses, and the passage of time. Each record here is
// turned by its runner (a `ModVm` member, defined in tick_hooks.cpp) into the
// Lua event table mods receive, and asked of the handlers registered for it.
//
// The runners decide nothing about the world: the tick decides what a refusal
// means for its action and reports the failures they return. A handler that
// fails is disabled for the life of the VM and never stops the action.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/cells.h"
#include "core/identity/uuid.h"
#include "core/inventory/stack.h"
#include "core/script/dispatch.h"
#include "core/script/lua.h"
#include "core/script/script_error.h"
#include "core/script/stack_table.h"

namespace varnok::script {

struct ChatLine {
  PlayerUuid player;
  std::string text;  // as the player sent it
};

// A placement about to be written.
struct PlaceEvent {
  PlayerUuid player;
  std::string domain;
  int32_t x = 0, y = 0, z = 0;  // the block being written, in blocks
  MaterialId material = 0;      // what it would be made of
  uint32_t occupancy = 0;       // the cells that would be filled, bit x + 3y + 9z
  uint32_t units = 0;           // what it would cost: the set bits of `occupancy`
  bool swept = false;           // whether it sweeps away what the block holds
  // Only for a cut of several materials: each cell as it would land, 0 empty.
  std::optional<BlockCells> cells;
};

struct PunchEvent {
  PlayerUuid attacker;
  uint64_t target = 0;               // entity id
  std::optional<PlayerUuid> owner;   // the player the target belongs to
};

struct ActionEvent {
  PlayerUuid player;
  std::string id;  // the qualified action id
  bool pressed = false;  // false for a release
};

// The place control used with nothing to place.
struct UseEvent {
  struct Cell {
    int32_t x = 0, y = 0, z = 0;  // in cells, three to a block
    MaterialId material = 0;
  };
  PlayerUuid player;
  std::string domain;  // where the player is
  std::optional<Cell> cell;  // none for a use at nothing (open sky)
  std::optional<Stack> held;  // the main hand; none when empty
};

// One on_tick handler that failed; its mod is already disabled.
struct TickFailure {
  std::string mod_id;
  ScriptError error;
};

}  // namespace varnok::script
