/*
 * Fills the `game` table with closures that carry a script's container calls to the ContainerPort.
 * Each closure reads its arguments off the Lua stack, makes at most one call through `call_port`,
 * and pushes a single result. The closures keep no container state themselves: they share the
 * captured slot handle, and what a call changes lives behind the port. `value_or` supplies the
 * quiet answer when `call_port` brings back no value.
 */
#include "core/script/api/containers.h"

#include <string>
#include <vector>

#include "core/script/api/inventory.h"
#include "core/script/api/places.h"
#include "core/script/stack_table.h"
#include "core/script/host_calls.h"
#include "core/script/ports/container_port.h"


namespace varnok::script {

namespace {

// Copies argument 1 out of Lua. An empty string passes here; of the callers only make_container
// refuses it.
std::string name_arg(lua_State* L) { return std::string(lua::check_string(L, 1)); }

// Leaves one new array on the stack, element 0 at Lua index 1. An empty vector gives an empty
// table, not nil.
void push_stack_list(lua_State* L, const std::vector<Stack>& stacks) {
  lua_createtable(L, static_cast<int>(stacks.size()), 0);
  for (size_t i = 0; i < stacks.size(); ++i) {
    stack_to_table(L, stacks[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
  }
}

}  // namespace

void install_container_api(lua_State* L, const HostSlotHandle<ContainerPort>& slot, const std::string& mod_id,
                           const std::shared_ptr<QuotaLog>& quotas, int game) {
  // Each push below moves the top of the stack, so a relative index such as -1 would soon mean the
  // closure instead of the table.
  game = lua_absindex(L, game);

  // Captured by value, because the closure outlives this call and its reference parameters.
  lua::push_function(L, [slot, mod_id, quotas](lua_State* L) {
    const std::string name = name_arg(L);
    // A negative count fails here as a bad argument, while 0 passes and gets the clearer range
    // message below. A fraction is cut off: 256.9 counts as 256.
    auto slots = to_whole(L, 2, 0, INT64_MAX);
    if (!slots.ok()) lua::raise_argument_error(L, 2, slots.error());
    if (name.empty()) lua::raise(L, "game.make_container needs a name; it is how the container is found again");
    // Must come before the narrowing cast: 4294967297 would otherwise turn into 1 and be accepted.
    if (*slots < 1 || *slots > kMaxContainerSlots) {
      lua::raise(L, "a container has 1 to " + std::to_string(kMaxContainerSlots) + " slots, and this one asked for " +
                        std::to_string(*slots));
    }
    const auto count = static_cast<uint32_t>(*slots);
    // Two layers are unwrapped here. A call without a value becomes a successful `false`, so only
    // a QuotaRefusal from the port itself reaches raise_refusal, and that is raised after
    // `call_port` has returned, not inside the lambda.
    auto made = call_port(*slot, [&](ContainerPort& port) -> Result<bool, QuotaRefusal> {
                  return port.make_container_for(mod_id, name, count);
                }).value.value_or(false);
    if (!made.ok()) raise_refusal(L, *quotas, mod_id, made.error());
    lua_pushboolean(L, *made);
    return 1;
  });
  lua_setfield(L, game, "make_container");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    // The function's name is passed along so that the error for a bad UUID can say which call was
    // wrong.
    const PlayerUuid player = player_uuid_arg(L, 2, "open_container");
    const bool opened = call_port(*slot, [&](ContainerPort& port) {
                          return port.open_container(name, player);
                        }).value.value_or(false);
    lua_pushboolean(L, opened);
    return 1;
  });
  lua_setfield(L, game, "open_container");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    const PlayerUuid player = player_uuid_arg(L, 2, "close_container");
    const bool closed = call_port(*slot, [&](ContainerPort& port) {
                          return port.close_container(name, player);
                        }).value.value_or(false);
    lua_pushboolean(L, closed);
    return 1;
  });
  lua_setfield(L, game, "close_container");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    // The outer optional is the whole container, the inner one a single slot. A missing outer
    // value gives the same empty table as a container with nothing in it, so a script cannot tell
    // them apart.
    std::optional<std::vector<std::optional<Stack>>> slots =
        call_port(*slot, [&](ContainerPort& port) { return port.container(name); }).value.value_or(std::nullopt);
    lua_newtable(L);
    if (slots) {
      // `n` numbers the results and `i` the slots. With only slots 1 and 4 (from 0) filled, the
      // list has entries 1 and 2 whose `slot` fields are 2 and 5; having no holes, it works with
      // `#`.
      lua_Integer n = 0;
      for (size_t i = 0; i < slots->size(); ++i) {
        if (!(*slots)[i]) continue;
        stack_to_table(L, *(*slots)[i]);
        lua_pushinteger(L, static_cast<lua_Integer>(i) + 1);
        lua_setfield(L, -2, "slot");
        lua_rawseti(L, -2, ++n);
      }
    }
    return 1;
  });
  lua_setfield(L, game, "container");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    std::optional<std::vector<Stack>> stacks =
        call_port(*slot, [&](ContainerPort& port) { return port.break_container(name); }).value.value_or(std::nullopt);
    // Unlike the tables from `container`, these carry no `slot` field.
    push_stack_list(L, stacks.value_or(std::vector<Stack>{}));
    return 1;
  });
  lua_setfield(L, game, "break_container");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    std::optional<PlayerUuid> holder =
        call_port(*slot, [&](ContainerPort& port) { return port.container_holder(name); }).value.value_or(std::nullopt);
    if (holder) {
      // The full hex form, so a script can compare it directly with a UUID it already has.
      const std::string hex = holder->to_hex();
      lua_pushlstring(L, hex.data(), hex.size());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, game, "container_holder");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string prefix = name_arg(L);
    std::vector<std::string> names =
        call_port(*slot, [&](ContainerPort& port) { return port.containers(prefix); }).value.value_or(
            std::vector<std::string>{});
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      lua_pushlstring(L, names[i].data(), names[i].size());
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
  });
  lua_setfield(L, game, "containers");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    lua::check_table(L, 2);
    // Read before the stack, so a bad slot is reported ahead of a bad material. Scripts count from
    // 1 and the port from 0: `slot = 2` arrives as 1, and no `slot` arrives as nullopt.
    const std::optional<uint32_t> index = optional_slot_field(L, 2);
    std::optional<Stack> stack = stack_from_spec(stack_from_table(L, 2));
    // A spec that amounts to nothing, such as `count = 0`, answers 0 without calling the port.
    if (!stack) {
      lua_pushinteger(L, 0);
      return 1;
    }
    const uint32_t went_in = call_port(*slot, [&](ContainerPort& port) {
                               return port.container_give(name, index, *stack);
                             }).value.value_or(0);
    lua_pushinteger(L, went_in);
    return 1;
  });
  lua_setfield(L, game, "container_give");

  lua::push_function(L, [slot](lua_State* L) {
    const std::string name = name_arg(L);
    lua::check_table(L, 2);
    const StackSpec spec = stack_from_table(L, 2);
    const std::optional<uint32_t> index = optional_slot_field(L, 2);
    const uint32_t taken = call_port(*slot, [&](ContainerPort& port) {
                             // The port gets a key to match and a number of units, not a finished
                             // Stack, so there is no early return for an empty spec as in
                             // container_give.
                             return port.container_take(name, index, key_of(spec), spec.units);
                           }).value.value_or(0);
    lua_pushinteger(L, taken);
    return 1;
  });
  lua_setfield(L, game, "container_take");
}

}  // namespace varnok::script
