/*
 * Implements Lua functions that query the world and light ports or hand block edits to the edit
 * port. Each function is a closure holding its own slot handle; it converts its arguments, makes
 * its call through call_port, and turns the answer into Lua values. A poisoned slot becomes a Lua
 * error, while a slot with nothing to answer becomes nil, false or zeros depending on the
 * function. install_block_read_api stores its functions in the game table, whereas the two push
 * functions leave theirs on the stack for the caller to place.
 */
#include "core/script/api/world_reads.h"

#include "core/script/api/stars.h"

#include "core/log.h"
#include "core/script/api/args.h"
#include "core/script/api/places.h"
#include "core/script/host_calls.h"
#include "core/script/ids.h"
#include "core/script/mod_vm.h"
#include "core/script/ports/block_edit_port.h"
#include "core/script/ports/light_port.h"
#include "core/script/ports/world_read_port.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

// The low 27 bits, one for each cell of a block, with all of them set: 134217727 in decimal.
constexpr uint32_t kFullMask = 0x7FFFFFF;

// A 64-bit value needs at most 19 bytes here, counting the prefix and the terminator, so 24 are
// enough.
std::string hex_mask(uint64_t mask) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(mask));
  return buf;
}

// Expects the target table on top of the stack. Pushing the value moves that table to -2, and
// lua_setfield pops the value, so the table is on top again for the next call.
void set_integer(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// Leaves one new table on the stack. A block with separate cells gets no material key, so scripts
// can tell the two forms apart by which key is nil; its occupancy is worked out from the cells,
// not taken from the block's own field.
void push_block(lua_State* L, const BlockRead& block) {
  lua_createtable(L, 0, 2);
  if (block.cells) {
    lua_createtable(L, kCellsPerBlock, 0);
    for (size_t i = 0; i < kCellsPerBlock; ++i) {
      lua_pushinteger(L, block.cells->cells[i]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setfield(L, -2, "cells");
    set_integer(L, "occupancy", block.cells->occupancy_mask());
  } else {
    set_integer(L, "material", block.material);
    set_integer(L, "occupancy", block.occupancy);
  }
}

int get_block(lua_State* L, HostSlot<WorldReadPort>& slot) {
  BlockPlace place = block_place_arg(L, 1, "get_block");
  auto answer = call_port(slot, [&](WorldReadPort& port) { return port.block_at(place.domain, place.pos); });
  // Tested before the nil case, so that a poisoned slot is raised and not mistaken for a missing
  // chunk.
  if (answer.poisoned()) lua::raise(L, kWorldLeasePoisoned);
  // There are two ways to have no block: the slot gave no answer, or the port answered with an
  // empty optional. Both become nil.
  if (!answer.ready() || !*answer.value) {
    lua_pushnil(L);
  } else {
    push_block(L, **answer.value);
  }
  return 1;
}

int get_light(lua_State* L, HostSlot<LightPort>& slot) {
  BlockPlace place = block_place_arg(L, 1, "get_light");
  auto answer = call_port(slot, [&](LightPort& port) { return port.light_at(place.domain, place.pos); });
  if (answer.poisoned()) lua::raise(L, kLightStorePoisoned);
  // With no answer the word is 0, so the script still gets a table with four zero channels. Four
  // bits go to each channel, sun highest: 0xF5A3 splits into sun 15, r 5, g 10 and b 3.
  uint16_t word = answer.value.value_or(0);
  lua_createtable(L, 0, 4);
  set_integer(L, "sun", (word >> 12) & 0xF);
  set_integer(L, "r", (word >> 8) & 0xF);
  set_integer(L, "g", (word >> 4) & 0xF);
  set_integer(L, "b", word & 0xF);
  return 1;
}

int surface_at(lua_State* L, HostSlot<WorldReadPort>& slot) {
  constexpr std::string_view kContext = "surface_at";
  lua::check_table(L, 1);
  int32_t x = i32_field(L, 1, "x", kContext);
  int32_t z = i32_field(L, 1, "z", kContext);
  int32_t from = i32_field(L, 1, "from", kContext);
  uint32_t depth = 64;
  lua_getfield(L, 1, "depth");
  if (!lua_isnil(L, -1)) {
    // The bounds are those of uint32_t, so the cast below loses nothing. Nil skips this block and
    // keeps the depth of 64.
    auto given = to_whole(L, -1, 0, UINT32_MAX);
    if (!given.ok()) raise_field_error(L, kContext, "depth", given.error());
    depth = static_cast<uint32_t>(*given);
  }
  lua_pop(L, 1);
  bool skip_passable = flag_field(L, 1, "skip_passable").value_or(false);
  bool skip_fluid = flag_field(L, 1, "skip_fluid").value_or(false);
  std::string domain = domain_field(L, 1, kContext);

  auto answer = call_port(slot, [&](WorldReadPort& port) {
    return port.surface_at(domain, x, z, from, depth, skip_passable, skip_fluid);
  });
  if (answer.poisoned()) lua::raise(L, kWorldLeasePoisoned);
  if (!answer.ready() || !*answer.value) {
    lua_pushnil(L);
    return 1;
  }
  // A reference into answer, which has to stay alive until the fields have been copied into Lua.
  const SurfaceHit& hit = **answer.value;
  lua_createtable(L, 0, 5);
  set_integer(L, "y", hit.y);
  set_integer(L, "material", hit.material);
  set_integer(L, "occupancy", hit.occupancy);
  if (hit.fluid) {
    // The low five bits hold the volume, 0 to 31, and the bits above them the fluid: 116 is 3 * 32
    // + 20, so fluid 3 with volume 20. Without fluid both keys are left out and read as nil.
    set_integer(L, "fluid", hit.fluid->bits >> 5);
    set_integer(L, "volume", hit.fluid->bits & 31);
  }
  return 1;
}

void push_aim(lua_State* L, const AimHit& hit) {
  if (const auto* cell = std::get_if<AimCell>(&hit)) {
    lua_createtable(L, 0, 6);
    set_integer(L, "x", cell->cell.x);
    set_integer(L, "y", cell->cell.y);
    set_integer(L, "z", cell->cell.z);
    lua_pushlstring(L, cell->domain.data(), cell->domain.size());
    lua_setfield(L, -2, "domain");
    set_integer(L, "material", cell->material);
    // From here set_integer writes into this inner table, as it is now on top, so x, y and z do
    // not overwrite the cell's own. Storing it as "face" pops it and brings the outer table back.
    lua_createtable(L, 0, 3);
    set_integer(L, "x", cell->face[0]);
    set_integer(L, "y", cell->face[1]);
    set_integer(L, "z", cell->face[2]);
    lua_setfield(L, -2, "face");
    return;
  }
  const auto& entity = std::get<AimEntity>(hit);
  lua_createtable(L, 0, 3);
  lua_pushlstring(L, entity.domain.data(), entity.domain.size());
  lua_setfield(L, -2, "domain");
  // Lua integers are signed, so an id with its top bit set shows as negative; the bits themselves
  // are unchanged.
  set_integer(L, "entity", static_cast<lua_Integer>(entity.entity));  // the id's 64 bits
  if (entity.owner) {
    std::string hex = hex_of_32_bytes(entity.owner->bytes());
    lua_pushlstring(L, hex.data(), hex.size());
    lua_setfield(L, -2, "owner");
  }
}

int looking_at(lua_State* L, HostSlot<WorldReadPort>& slot) {
  PlayerUuid player = player_uuid_arg(L, 1, "looking_at");
  auto answer = call_port(slot, [&](WorldReadPort& port) { return port.looking_at(player); });
  if (answer.poisoned()) lua::raise(L, kWorldLeasePoisoned);
  if (!answer.ready() || !*answer.value) {
    lua_pushnil(L);
  } else {
    push_aim(L, **answer.value);
  }
  return 1;
}

int set_block(lua_State* L, HostSlot<BlockEditPort>& slot, const WriteQuotas& quotas) {
  constexpr std::string_view kContext = "set_block";
  // The runtime's conversions of the arguments come first.
  lua::check_table(L, 1);
  std::string block(lua::check_string(L, 2));
  std::optional<uint32_t> occupancy;
  if (!lua_isnoneornil(L, 3)) {
    auto given = to_whole(L, 3, 0, UINT32_MAX);
    if (!given.ok()) lua::raise_argument_error(L, 3, given.error());
    occupancy = static_cast<uint32_t>(*given);
  }
  // Checked before the position's fields are read, so a wrong argument type is reported ahead of a
  // bad field.
  bool has_options = lua::opt_table(L, 4);

  BlockPlace place = block_place_arg(L, 1, kContext);
  std::optional<uint32_t> mask;
  // A full mask is the same as none: the mask stays empty and the write covers the whole block.
  if (occupancy && *occupancy != kFullMask) mask = occupancy;
  // Refuses a mask with no cell, 0, and one with bits above the 27 cells, such as 0x8000000.
  if (mask && (*mask == 0 || (*mask & ~kFullMask) != 0)) {
    lua::raise(L, "set_block: occupancy " + hex_mask(*mask) + " is not a 27-bit mask with a cell in it");
  }
  // Read before the slot is locked: the table may run the mod's metamethods.
  bool merge = has_options && flag_field(L, 4, "merge").value_or(false);
  // Only a write that reaches a world is counted.
  if (clone_port(slot).state == SlotState::Ready) take_window_quota(L, *quotas.log, quotas.mod_id, *quotas.blocks);

  const BlockEditPort::Write write{place.domain, place.pos, block, mask, merge};
  auto answer = call_port(slot, [&](BlockEditPort& port) { return port.write_for(quotas.mod_id, write); });
  if (answer.poisoned()) lua::raise(L, kEditQueuePoisoned);
  // Past the mod's share of the tick's edits: the mod is told why, as for
  // any other quota, rather than seeing a bare false.
  if (answer.value && !answer.value->ok()) raise_refusal(L, *quotas.log, quotas.mod_id, answer.value->error());
  // A refusal has already raised, so false is left for two cases: no port answered, or the port
  // did not queue the edit.
  lua_pushboolean(L, answer.value && answer.value->ok() && **answer.value);
  return 1;
}

int line_of_sight(lua_State* L, const std::string& mod_id, HostSlot<WorldReadPort>& slot) {
  constexpr std::string_view kContext = "line_of_sight";
  lua::check_table(L, 1);
  lua::check_table(L, 2);
  // The domain comes from the first point; a domain on the second is not read.
  std::string domain = domain_field(L, 1, kContext);
  Point from = point_xyz(L, 1, kContext);
  Point to = point_xyz(L, 2, kContext);
  auto answer = call_port(slot, [&](WorldReadPort& port) { return port.line_of_sight(domain, from, to); });
  if (answer.poisoned()) lua::raise(L, kWorldLeasePoisoned);
  // A slot without an answer and a port that reports no world end up in the same branch, so both
  // are logged and both give nil.
  Sight sight = answer.value.value_or(Sight::NoWorld);
  if (sight == Sight::NoWorld) {
    log::debug(kLogTarget,
               "game.line_of_sight was asked while there was no world to look through; it is available from "
               "on_tick and an entity's on_step, and not from on_generate",
               {{"mod_id", mod_id}});
    lua_pushnil(L);
  } else {
    lua_pushboolean(L, sight == Sight::Clear);
  }
  return 1;
}

}  // namespace

// The closure owns the slot handle and the quotas, so neither depends on the caller's variables
// once the function has been pushed.
void push_set_block_function(lua_State* L, HostSlotHandle<BlockEditPort> slot, WriteQuotas quotas) {
  lua::push_function(L, [slot = std::move(slot), quotas = std::move(quotas)](lua_State* L) {
    return set_block(L, *slot, quotas);
  });
}

void install_block_read_api(lua_State* L, ModVm& vm, int game) {
  // Needed before the first push: a relative -1 would otherwise name the new function and not the
  // game table when the field is set.
  game = lua_absindex(L, game);
  const HostSlots& slots = vm.slots();
  lua::push_function(L, [slot = slots.world_read](lua_State* L) { return get_block(L, *slot); });
  lua_setfield(L, game, "get_block");
  lua::push_function(L, [slot = slots.light](lua_State* L) { return get_light(L, *slot); });
  lua_setfield(L, game, "get_light");
  lua::push_function(L, [slot = slots.world_read](lua_State* L) { return surface_at(L, *slot); });
  lua_setfield(L, game, "surface_at");
  lua::push_function(L, [slot = slots.world_read](lua_State* L) { return looking_at(L, *slot); });
  lua_setfield(L, game, "looking_at");
  install_star_api(L, vm, game);
}

void push_line_of_sight_function(lua_State* L, const std::string& mod_id, HostSlotHandle<WorldReadPort> slot) {
  // mod_id arrives by reference but is captured by copy, so the function keeps its own string for
  // the log.
  lua::push_function(L, [mod_id, slot = std::move(slot)](lua_State* L) { return line_of_sight(L, mod_id, *slot); });
}

}  // namespace varnok::script
