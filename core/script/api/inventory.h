// What players carry and which tool they hold:
//
//   game.inventory(player, view?)   the view's stacks, one per kind ("player:main" by default)
//   game.give(player, spec)         gave, left: whether all went in, and the units that did not
//   game.held(player)               the stack in the selected hotbar slot, or nil
//   game.slot(player, view, n)      the stack in slot n (counted from 1), or nil
//   game.take(player, spec)         the units removed
//   game.get_tool(player)           the tool id, or nil for a bare hand
//   game.set_tool(player, tool?)    whether the tool was put in the player's hand
//   game.heading(dx, dz)            the yaw of a direction across the ground
//
// With a take and a give a mod expresses crafting: the engine holds no
// recipes and only conserves units. Each port-backed function checks all its
// arguments, then holds its slot's lock for the one port call; with no port,
// or a poisoned slot, it gives its quiet answer (an empty list, nil, false
// with every unit left, 0).
#pragma once

#include <array>

#include "core/inventory/stack.h"
#include "core/script/host_slots.h"
#include "core/script/lua.h"

namespace varnok::script {

// atan(i / 256) as the nearest 32-bit float, i = 0..256. A constant, so every
// machine computes the same heading whatever its math library.
extern const std::array<float, 257> kAtanTable;

// The angle from +z turning towards +x, in radians, -pi..pi, computed from the
// table in 32-bit floats; 0 for (0, 0) and for a direction that is not finite.
float heading(float dx, float dz);

struct StackSpec;

// The kind a take spec asks for, borrowing the spec's cells and detail.
StackKey key_of(const StackSpec& spec);

// get_tool, set_tool.
void install_tool_api(lua_State* L, const HostSlotHandle<ToolPort>& slot, int game);
// inventory, give, held, slot, take.
void install_inventory_api(lua_State* L, const HostSlotHandle<InventoryPort>& slot, int game);
// heading.
void install_heading_api(lua_State* L, int game);

}  // namespace varnok::script
