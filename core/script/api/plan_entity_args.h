// Small readers and writers shared by the plan functions (`game.plans.*`,
// `game.stamp_schematic`) and the entity functions (`game.set_entity`,
// `game.entity`).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {


// What the plan functions tell a mod about one plan.
struct PlanSummary {
  uint16_t size_x = 0;
  uint16_t size_y = 0;
  uint16_t size_z = 0;
  uint64_t blocks = 0;                          // filled blocks
  std::map<std::string, uint32_t> materials;    // material name to units (27 a block)
};

// The plan port out of its slot, or null when none is installed. The slot's
// lock is released before this returns, so the caller calls the port outside
// it. A poisoned slot raises "the plan store is poisoned; the simulation
// panicked".
std::shared_ptr<PlanPort> plan_store(lua_State* L, HostSlot<PlanPort>& slot);

// Pushes {size = {x, y, z}, blocks, materials = {[name] = units}}.
void push_plan_summary_table(lua_State* L, const PlanSummary& summary);

// An entity tint, {r, g, b} with each channel 0..1 and absent as 1, read into
// bytes (channel * 255 + 0.5, truncated). A channel that is not a number is
// the conversion error; one outside 0..1, NaN or infinite raises
// "set_entity: tint.{channel} must be 0..=1, got {value}" before any later
// channel is read.
std::array<uint8_t, 3> rgb_table_arg(lua_State* L, int table);

// Pushes {r, g, b} for a packed colour (red in the low byte), each byte / 255.
void push_rgb_table(lua_State* L, uint32_t packed);

// The value at `idx` as Lua itself converts it to an integer (integers,
// floats with an exact integer value, numeric strings); none for everything
// else. Never raises.
std::optional<int64_t> lua_integer(lua_State* L, int idx);

}  // namespace varnok::script
