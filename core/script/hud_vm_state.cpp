// The `state` table a HUD script's draw callback receives: made fresh for
// every script in every frame from the session's snapshot, so that nothing a
// script changes in it reaches another script or the next frame.
#include <bit>
#include <string>
#include <variant>

#include "core/script/hud_vm.h"

namespace varnok::script::hud_vm {

namespace {

constexpr uint32_t kFullBlock = 0x7FFFFFF;

// `table` must be an absolute index, as lua_gettop gives: the value is pushed first, so -1 would
// then name the value and not the table. The two setters below rely on the same.
void set_integer(lua_State* L, int table, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, table, key);
}

void set_number(lua_State* L, int table, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, table, key);
}

void set_text(lua_State* L, int table, const char* key, std::string_view text) {
  lua_pushlstring(L, text.data(), text.size());
  lua_setfield(L, table, key);
}

// Leaves the slot's table on top of the stack for the caller to store. `with_detail` is off for
// the offhand, whose detail therefore does not reach the script.
void push_slot(lua_State* L, const HudSlot& slot, bool with_detail) {
  lua_createtable(L, 0, 9);
  int table = lua_gettop(L);
  set_integer(L, table, "material", slot.material);
  set_text(L, table, "name", slot.name);
  set_integer(L, table, "units", slot.units);
  // 60 units are 2 blocks and 6 nodes.
  set_integer(L, table, "blocks", slot.units / 27);
  set_integer(L, table, "nodes", slot.units % 27);
  if (slot.shape != 0 || !slot.cells.empty()) {
    // A cut of several materials is a whole block of cells.
    uint32_t shape = slot.shape == 0 ? kFullBlock : slot.shape;
    set_integer(L, table, "shape", shape);
    // How many whole items the units make: a shape with 9 bits set and 45 units gives 5. The shape
    // is never 0 here, since 0 was replaced by the full block, so the division is defined.
    set_integer(L, table, "count", slot.units / static_cast<uint32_t>(std::popcount(shape)));
  }
  if (!slot.cells.empty()) {
    lua_createtable(L, static_cast<int>(slot.cells.size()), 0);
    for (size_t i = 0; i < slot.cells.size(); ++i) {
      // An empty cell is stored as 0, not left out, so the list has no holes.
      lua_pushinteger(L, slot.cells[i]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, table, "cells");
  }
  if (with_detail && slot.detail) set_text(L, table, "detail", *slot.detail);
}

void push_values(lua_State* L, const HudInput& input, std::string_view mod_id) {
  auto own = input.values.find(mod_id);
  if (own == input.values.end()) {
    // A mod with no values still gets a table, so `state.values.name` reads as nil instead of
    // raising an error.
    lua_createtable(L, 0, 0);
    return;
  }
  lua_createtable(L, 0, static_cast<int>(own->second.size()));
  for (const auto& [name, value] : own->second) {
    lua_pushlstring(L, name.data(), name.size());
    if (const auto* number = std::get_if<double>(&value)) {
      lua_pushnumber(L, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      lua_pushlstring(L, text->data(), text->size());
    } else {
      // What is neither number nor text must be a bool: for another type std::get throws here.
      lua_pushboolean(L, std::get<bool>(value));
    }
    lua_rawset(L, -3);
  }
}

}  // namespace

void push_state_table(lua_State* L, const HudInput& input, std::string_view mod_id) {
  lua_createtable(L, 0, 16);
  int state = lua_gettop(L);
  push_values(L, input, mod_id);
  lua_setfield(L, state, "values");
  set_number(L, state, "x", input.x);
  set_number(L, state, "y", input.y);
  set_number(L, state, "z", input.z);
  set_number(L, state, "yaw", input.yaw);
  set_number(L, state, "pitch", input.pitch);
  set_number(L, state, "time_of_day", input.time_of_day);
  // Counted from 1 like the entries of `carried`, so `state.carried[state.selected]` is the
  // selected slot.
  set_integer(L, state, "selected", static_cast<lua_Integer>(input.selected) + 1);

  lua_createtable(L, static_cast<int>(input.carried.size()), 0);
  for (size_t i = 0; i < input.carried.size(); ++i) {
    // An empty slot leaves a hole, which makes Lua's # unreliable on `carried`; `slots` below
    // gives the script the true count.
    if (!input.carried[i]) continue;
    push_slot(L, *input.carried[i], true);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setfield(L, state, "carried");
  set_integer(L, state, "slots", static_cast<lua_Integer>(input.carried.size()));

  if (input.offhand) {
    push_slot(L, *input.offhand, false);
    lua_setfield(L, state, "offhand");
  }
  if (input.aim) {
    lua_createtable(L, 0, 5);
    int aim = lua_gettop(L);
    set_integer(L, aim, "x", input.aim->x);
    set_integer(L, aim, "y", input.aim->y);
    set_integer(L, aim, "z", input.aim->z);
    set_integer(L, aim, "material", input.aim->material);
    set_text(L, aim, "name", input.aim->name);
    lua_setfield(L, state, "looking_at");
  }
  // Thousandths become a fraction, 250 giving 0.25. Outside digging the field is absent, so a dig
  // at 0 can be told from none.
  if (input.digging) set_number(L, state, "dig", input.dig_progress / 1000.0);
  if (input.tool) {
    lua_createtable(L, 0, 3);
    int tool = lua_gettop(L);
    set_text(L, tool, "id", input.tool->id);
    set_text(L, tool, "name", input.tool->name);
    set_text(L, tool, "brush", input.tool->brush);
    lua_setfield(L, state, "tool");
  }
}

}  // namespace varnok::script::hud_vm
