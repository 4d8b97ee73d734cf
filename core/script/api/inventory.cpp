/*
 * Gives scripts access to players' tools and inventories, and a function that turns a direction
 * into an angle. The tool and inventory functions follow one path: read and check the Lua
 * arguments, call the host's port through call_port, and push the answer as Lua values. When
 * call_port brings back no value, a fallback stands in, such as nil, false, an empty list or zero
 * units taken, so the script gets a plain result. The install functions store these closures in
 * the `game` table. The angle needs no port and is worked out from a table of constants.
 */
#include "core/script/api/inventory.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/script/api/places.h"
#include "core/script/stack_table.h"
#include "core/script/host_calls.h"
#include "core/script/ports/inventory_port.h"
#include "core/script/ports/tool_port.h"


namespace varnok::script {

// Entry i is used as the arc tangent of i / 256, so the table covers ratios from 0 to 1. It has
// 257 entries because both ends count: interpolating from entry 255 needs entry 256 as its upper
// neighbour. heading depends on this size and spacing through its factor 256 and its index limits.
const std::array<float, 257> kAtanTable = {
    0x0.0p+0f, 0x1.ffff560000000p-9f, 0x1.fffd560000000p-8f, 0x1.7ffb800000000p-7f,
    0x1.fff5560000000p-7f, 0x1.3ff5960000000p-6f, 0x1.7fee020000000p-6f, 0x1.bfe36e0000000p-6f,
    0x1.ffd55c0000000p-6f, 0x1.1fe1a60000000p-5f, 0x1.3fd6600000000p-5f, 0x1.5fc89a0000000p-5f,
    0x1.7fb8180000000p-5f, 0x1.9fa49a0000000p-5f, 0x1.bf8de00000000p-5f, 0x1.df73aa0000000p-5f,
    0x1.ff55bc0000000p-5f, 0x1.0f99ea0000000p-4f, 0x1.1f86dc0000000p-4f, 0x1.2f71940000000p-4f,
    0x1.3f59f00000000p-4f, 0x1.4f3fd60000000p-4f, 0x1.5f23240000000p-4f, 0x1.6f03be0000000p-4f,
    0x1.7ee1820000000p-4f, 0x1.8ebc540000000p-4f, 0x1.9e94160000000p-4f, 0x1.ae68a80000000p-4f,
    0x1.be39ec0000000p-4f, 0x1.ce07c60000000p-4f, 0x1.ddd2180000000p-4f, 0x1.ed98c20000000p-4f,
    0x1.fd5baa0000000p-4f, 0x1.068d580000000p-3f, 0x1.0e6adc0000000p-3f, 0x1.1646540000000p-3f,
    0x1.1e1fb00000000p-3f, 0x1.25f6e20000000p-3f, 0x1.2dcbdc0000000p-3f, 0x1.359e8e0000000p-3f,
    0x1.3d6eee0000000p-3f, 0x1.453cec0000000p-3f, 0x1.4d087a0000000p-3f, 0x1.54d18c0000000p-3f,
    0x1.5c98120000000p-3f, 0x1.645c000000000p-3f, 0x1.6c1d480000000p-3f, 0x1.73dbde0000000p-3f,
    0x1.7b97b40000000p-3f, 0x1.8350be0000000p-3f, 0x1.8b06ee0000000p-3f, 0x1.92ba380000000p-3f,
    0x1.9a6a8e0000000p-3f, 0x1.a217e60000000p-3f, 0x1.a9c2320000000p-3f, 0x1.b169660000000p-3f,
    0x1.b90d760000000p-3f, 0x1.c0ae540000000p-3f, 0x1.c84bf80000000p-3f, 0x1.cfe6540000000p-3f,
    0x1.d77d5e0000000p-3f, 0x1.df11080000000p-3f, 0x1.e6a1480000000p-3f, 0x1.ee2e140000000p-3f,
    0x1.f5b7600000000p-3f, 0x1.fd3d200000000p-3f, 0x1.025fa60000000p-2f, 0x1.061eea0000000p-2f,
    0x1.09dc5a0000000p-2f, 0x1.0d97ee0000000p-2f, 0x1.1151a40000000p-2f, 0x1.1509740000000p-2f,
    0x1.18bf5a0000000p-2f, 0x1.1c73520000000p-2f, 0x1.2025560000000p-2f, 0x1.23d5620000000p-2f,
    0x1.2783720000000p-2f, 0x1.2b2f800000000p-2f, 0x1.2ed9880000000p-2f, 0x1.3281840000000p-2f,
    0x1.3627740000000p-2f, 0x1.39cb4e0000000p-2f, 0x1.3d6d120000000p-2f, 0x1.410cba0000000p-2f,
    0x1.44aa440000000p-2f, 0x1.4845a80000000p-2f, 0x1.4bdee60000000p-2f, 0x1.4f75f80000000p-2f,
    0x1.530ada0000000p-2f, 0x1.569d880000000p-2f, 0x1.5a2e020000000p-2f, 0x1.5dbc400000000p-2f,
    0x1.6148400000000p-2f, 0x1.64d2000000000p-2f, 0x1.68597a0000000p-2f, 0x1.6bdeac0000000p-2f,
    0x1.6f61940000000p-2f, 0x1.72e22e0000000p-2f, 0x1.7660760000000p-2f, 0x1.79dc680000000p-2f,
    0x1.7d56040000000p-2f, 0x1.80cd460000000p-2f, 0x1.84422c0000000p-2f, 0x1.87b4b00000000p-2f,
    0x1.8b24d40000000p-2f, 0x1.8e92920000000p-2f, 0x1.91fde80000000p-2f, 0x1.9566d40000000p-2f,
    0x1.98cd540000000p-2f, 0x1.9c31660000000p-2f, 0x1.9f93060000000p-2f, 0x1.a2f2340000000p-2f,
    0x1.a64eec0000000p-2f, 0x1.a9a92e0000000p-2f, 0x1.ad00f60000000p-2f, 0x1.b056420000000p-2f,
    0x1.b3a9120000000p-2f, 0x1.b6f9620000000p-2f, 0x1.ba47340000000p-2f, 0x1.bd92820000000p-2f,
    0x1.c0db4c0000000p-2f, 0x1.c421920000000p-2f, 0x1.c765500000000p-2f, 0x1.caa6880000000p-2f,
    0x1.cde5340000000p-2f, 0x1.d121560000000p-2f, 0x1.d45aec0000000p-2f, 0x1.d791f60000000p-2f,
    0x1.dac6700000000p-2f, 0x1.ddf85c0000000p-2f, 0x1.e127b60000000p-2f, 0x1.e454800000000p-2f,
    0x1.e77eb80000000p-2f, 0x1.eaa65c0000000p-2f, 0x1.edcb6e0000000p-2f, 0x1.f0edea0000000p-2f,
    0x1.f40dd00000000p-2f, 0x1.f72b220000000p-2f, 0x1.fa45de0000000p-2f, 0x1.fd5e020000000p-2f,
    0x1.0039c80000000p-1f, 0x1.01c3420000000p-1f, 0x1.034b700000000p-1f, 0x1.04d2540000000p-1f,
    0x1.0657ea0000000p-1f, 0x1.07dc340000000p-1f, 0x1.095f300000000p-1f, 0x1.0ae0e20000000p-1f,
    0x1.0c61460000000p-1f, 0x1.0de05e0000000p-1f, 0x1.0f5e280000000p-1f, 0x1.10daa80000000p-1f,
    0x1.1255da0000000p-1f, 0x1.13cfc00000000p-1f, 0x1.15485a0000000p-1f, 0x1.16bfa60000000p-1f,
    0x1.1835a80000000p-1f, 0x1.19aa5e0000000p-1f, 0x1.1b1dc80000000p-1f, 0x1.1c8fe80000000p-1f,
    0x1.1e00ba0000000p-1f, 0x1.1f70440000000p-1f, 0x1.20de820000000p-1f, 0x1.224b740000000p-1f,
    0x1.23b71e0000000p-1f, 0x1.25217e0000000p-1f, 0x1.268a940000000p-1f, 0x1.27f2620000000p-1f,
    0x1.2958e60000000p-1f, 0x1.2abe220000000p-1f, 0x1.2c22160000000p-1f, 0x1.2d84c20000000p-1f,
    0x1.2ee6280000000p-1f, 0x1.3046480000000p-1f, 0x1.31a5200000000p-1f, 0x1.3302b40000000p-1f,
    0x1.345f020000000p-1f, 0x1.35ba0c0000000p-1f, 0x1.3713d00000000p-1f, 0x1.386c520000000p-1f,
    0x1.39c3920000000p-1f, 0x1.3b198e0000000p-1f, 0x1.3c6e4a0000000p-1f, 0x1.3dc1c20000000p-1f,
    0x1.3f13fc0000000p-1f, 0x1.4064f40000000p-1f, 0x1.41b4ae0000000p-1f, 0x1.4303280000000p-1f,
    0x1.4450660000000p-1f, 0x1.459c660000000p-1f, 0x1.46e7280000000p-1f, 0x1.4830ae0000000p-1f,
    0x1.4978fa0000000p-1f, 0x1.4ac00c0000000p-1f, 0x1.4c05e20000000p-1f, 0x1.4d4a800000000p-1f,
    0x1.4e8de60000000p-1f, 0x1.4fd0140000000p-1f, 0x1.51110a0000000p-1f, 0x1.5250cc0000000p-1f,
    0x1.538f580000000p-1f, 0x1.54ccb00000000p-1f, 0x1.5608d20000000p-1f, 0x1.5743c40000000p-1f,
    0x1.587d820000000p-1f, 0x1.59b6100000000p-1f, 0x1.5aed6c0000000p-1f, 0x1.5c239a0000000p-1f,
    0x1.5d58980000000p-1f, 0x1.5e8c6a0000000p-1f, 0x1.5fbf0e0000000p-1f, 0x1.60f0840000000p-1f,
    0x1.6220d20000000p-1f, 0x1.634ff40000000p-1f, 0x1.647dec0000000p-1f, 0x1.65aabc0000000p-1f,
    0x1.66d6640000000p-1f, 0x1.6800e40000000p-1f, 0x1.692a400000000p-1f, 0x1.6a52760000000p-1f,
    0x1.6b798a0000000p-1f, 0x1.6c9f780000000p-1f, 0x1.6dc4460000000p-1f, 0x1.6ee7f20000000p-1f,
    0x1.700a7c0000000p-1f, 0x1.712be80000000p-1f, 0x1.724c360000000p-1f, 0x1.736b660000000p-1f,
    0x1.7489780000000p-1f, 0x1.75a6700000000p-1f, 0x1.76c24e0000000p-1f, 0x1.77dd120000000p-1f,
    0x1.78f6bc0000000p-1f, 0x1.7a0f4e0000000p-1f, 0x1.7b26ca0000000p-1f, 0x1.7c3d320000000p-1f,
    0x1.7d52820000000p-1f, 0x1.7e66c00000000p-1f, 0x1.7f79ea0000000p-1f, 0x1.808c040000000p-1f,
    0x1.819d0c0000000p-1f, 0x1.82ad040000000p-1f, 0x1.83bbec0000000p-1f, 0x1.84c9c80000000p-1f,
    0x1.85d6960000000p-1f, 0x1.86e2580000000p-1f, 0x1.87ed0e0000000p-1f, 0x1.88f6bc0000000p-1f,
    0x1.89ff600000000p-1f, 0x1.8b06fc0000000p-1f, 0x1.8c0d920000000p-1f, 0x1.8d13200000000p-1f,
    0x1.8e17aa0000000p-1f, 0x1.8f1b300000000p-1f, 0x1.901db40000000p-1f, 0x1.911f360000000p-1f,
    0x1.921fb60000000p-1f,
};

// The angle in radians of the direction (dx, dz), measured from the positive z axis and positive
// toward positive x, from -pi to pi. The table covers an eighth of a turn, so the angle is found
// for the absolute values and then mirrored into the right quadrant. heading(1, 0) is 1.5707964,
// heading(-1, 0) is its negative, and heading(0, -1) is 3.1415927.
float heading(float dx, float dz) {
  // The zero vector has no direction and would divide 0 by 0 below; infinities and NaN would spoil
  // the ratio and the table index. They give 0, the same as straight along positive z.
  if (!std::isfinite(dx) || !std::isfinite(dz) || (dx == 0.0f && dz == 0.0f)) return 0.0f;
  const float a = std::fabs(dx);
  const float b = std::fabs(dz);
  // Reads the table at a fractional position from 0 to 256, linearly between neighbours. A ratio
  // of 0.3 gives t = 76.8, so entries 76 and 77 are blended with f = 0.8. At t = 256 both indices
  // are 256 and the last entry comes back as it is, without reading past the end.
  auto lerp = [](float t) {
    const auto i = static_cast<uint32_t>(t);
    const uint32_t i0 = std::min<uint32_t>(i, 256);
    const uint32_t i1 = std::min<uint32_t>(i, 255) + 1;
    const float f = t - static_cast<float>(i0);
    return (kAtanTable[i1] - kAtanTable[i0]) * f + kAtanTable[i0];
  };
  float base = 0.0f;
  // Dividing the smaller length by the larger keeps the ratio within 0 to 1. The divisor is not
  // zero, because the case of two zeros has already returned.
  if (b >= a) {
    base = lerp(std::min(1.0f, a / b) * 256.0f);
  } else {
    // Past 45 degrees the ratio is turned over, and the angle is a quarter turn less the arc
    // tangent of b / a. With dz = 0 the ratio is 0 and the quarter turn remains.
    base = 1.5707964f - lerp(std::min(1.0f, b / a) * 256.0f);
  }
  // A negative dz mirrors the angle across the x axis. This comes before the sign of dx is
  // applied, so that heading(-1, -1) becomes -(pi - pi/4) and not pi + pi/4.
  float h = dz < 0.0f ? 3.1415927f - base : base;
  if (dx < 0.0f) h = -h;
  return h;
}

// A view of the spec for matching stacks, without its units. `cells` points into the spec and
// `detail` refers to its text, so the key must not outlive the spec or be used after the spec
// changes.
StackKey key_of(const StackSpec& spec) {
  StackKey key;
  key.material = spec.material;
  key.shape = spec.shape;
  // A null pointer means that the spec gave no cells.
  key.cells = spec.cells ? &*spec.cells : nullptr;
  if (spec.detail) key.detail = std::string_view(*spec.detail);
  return key;
}

namespace {

constexpr std::string_view kMainView = "player:main";

// The view of a give or take spec, "player:main" when absent.
std::string view_field(lua_State* L, int spec, std::string_view function) {
  return opt_string_field(L, spec, "view", function).value_or(std::string(kMainView));
}

// A slot number argument: a whole number from 0 up, floats truncated.
uint64_t slot_number_arg(lua_State* L, int arg) {
  // A fraction is dropped before use, so 2.9 names slot 2. Zero passes here; the caller refuses it
  // with a message of its own.
  auto n = to_whole(L, arg, 0, INT64_MAX);
  if (!n.ok()) lua::raise_argument_error(L, arg, n.error());
  return static_cast<uint64_t>(*n);
}

void push_stack_or_nil(lua_State* L, const std::optional<Stack>& stack) {
  if (stack) {
    stack_to_table(L, *stack);
  } else {
    lua_pushnil(L);
  }
}

}  // namespace

// The closures capture a copy of the handle and dereference it on each call, not at installation,
// so they do not depend on the caller's reference staying alive.
void install_tool_api(lua_State* L, const HostSlotHandle<ToolPort>& slot, int game) {
  // `game` may be relative to the top of the stack, which moves when a closure is pushed; an
  // absolute index keeps naming the same table.
  game = lua_absindex(L, game);
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "get_tool");
    // Two optionals are folded into one: the outer is empty when the call brought no value, the
    // inner when the port reports no tool. The script sees nil for both.
    std::optional<std::string> tool =
        call_port(*slot, [&](ToolPort& port) { return port.get_tool(player); }).value.value_or(std::nullopt);
    if (tool) {
      lua_pushlstring(L, tool->data(), tool->size());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
  lua_setfield(L, game, "get_tool");
  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "set_tool");
    std::optional<std::string> tool;
    // Nil or a missing argument reaches the port as an empty optional, which differs from an empty
    // string. A given name is copied into `tool`, which outlives the view of it that the port
    // receives.
    if (!lua_isnoneornil(L, 2)) tool = std::string(lua::check_string(L, 2));
    const bool set = call_port(*slot, [&](ToolPort& port) {
                       return port.set_tool(player, tool ? std::optional<std::string_view>(*tool) : std::nullopt);
                     }).value.value_or(false);
    lua_pushboolean(L, set);
    return 1;
  });
  lua_setfield(L, game, "set_tool");
}

void install_inventory_api(lua_State* L, const HostSlotHandle<InventoryPort>& slot, int game) {
  game = lua_absindex(L, game);

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "inventory");
    // Here the view is a plain argument, while give and take read it from a field of their spec;
    // the default is the same.
    const std::string view = lua_isnoneornil(L, 2) ? std::string(kMainView) : std::string(lua::check_string(L, 2));
    std::vector<Stack> stacks =
        call_port(*slot, [&](InventoryPort& port) { return port.inventory(player, view); }).value.value_or(
            std::vector<Stack>{});
    lua_createtable(L, static_cast<int>(stacks.size()), 0);
    // Lua lists count from 1, so stacks[0] goes to index 1. lua_rawseti also pops the table that
    // stack_to_table pushed, which keeps the list at -2 on each round.
    for (size_t i = 0; i < stacks.size(); ++i) {
      stack_to_table(L, stacks[i]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
  });
  lua_setfield(L, game, "inventory");

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "give");
    lua::check_table(L, 2);
    // The whole spec is read and checked before the port is called, so a bad field raises its
    // error without anything having been given.
    StackSpec spec = stack_from_table(L, 2);
    const std::string view = view_field(L, 2, "give");
    const std::optional<uint32_t> index = optional_slot_field(L, 2);
    // The spec is moved from here and must not be read again; `view` and `index` were taken from
    // the Lua table, not from it.
    std::optional<Stack> stack = stack_from_spec(std::move(spec));
    // A spec that makes no stack gives false and 0 without reaching the port. That differs from a
    // failed give, which returns false with the number of units left over.
    if (!stack) {
      lua_pushboolean(L, false);
      lua_pushinteger(L, 0);
      return 2;
    }
    // With no port the stack is dropped, and every unit is left.
    const uint32_t left = call_port(*slot, [&](InventoryPort& port) {
                            return port.give(player, view, index, *stack);
                          }).value.value_or(stack->units);
    // True means that the whole stack found room. If 5 units are given and the port returns 2, the
    // script gets false and 2.
    lua_pushboolean(L, left == 0);
    lua_pushinteger(L, left);
    return 2;
  });
  lua_setfield(L, game, "give");

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "held");
    std::optional<Stack> stack =
        call_port(*slot, [&](InventoryPort& port) { return port.held(player); }).value.value_or(std::nullopt);
    push_stack_or_nil(L, stack);
    return 1;
  });
  lua_setfield(L, game, "held");

  lua::push_function(L, [slot](lua_State* L) {
    // The view and the number are checked before the player, so with several bad arguments the
    // error names the view first.
    const std::string view(lua::check_string(L, 2));
    const uint64_t n = slot_number_arg(L, 3);
    const PlayerUuid player = player_uuid_arg(L, 1, "slot");
    // This must come before the subtraction below, where an unsigned 0 would wrap round to a huge
    // number and look like a slot far past the end.
    if (n == 0) lua::raise(L, "game.slot: slots count from 1, as the screens number them");
    // No view holds four billion slots: a number past that finds nothing.
    const auto index = static_cast<uint32_t>(std::min<uint64_t>(n - 1, UINT32_MAX));
    std::optional<Stack> stack =
        call_port(*slot, [&](InventoryPort& port) { return port.slot(player, view, index); }).value.value_or(
            std::nullopt);
    push_stack_or_nil(L, stack);
    return 1;
  });
  lua_setfield(L, game, "slot");

  lua::push_function(L, [slot](lua_State* L) {
    const PlayerUuid player = player_uuid_arg(L, 1, "take");
    lua::check_table(L, 2);
    // Kept as a spec, not made into a stack as in give, since it describes what to look for. It
    // stays alive through the port call, as the key made from it requires.
    const StackSpec spec = stack_from_table(L, 2);
    const std::string view = view_field(L, 2, "take");
    const std::optional<uint32_t> index = optional_slot_field(L, 2);
    // The kind of stack and the amount go to the port separately. The script gets the number of
    // units the port reports as taken, or 0 when the call brought no value.
    const uint32_t taken = call_port(*slot, [&](InventoryPort& port) {
                             return port.take(player, view, index, key_of(spec), spec.units);
                           }).value.value_or(0);
    lua_pushinteger(L, taken);
    return 1;
  });
  lua_setfield(L, game, "take");
}

void install_heading_api(lua_State* L, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [](lua_State* L) {
    float d[2] = {};
    // Lua arguments count from 1 and the array from 0. The argument number goes into the error, so
    // a script learns which of dx and dz was wrong.
    for (int arg = 1; arg <= 2; ++arg) {
      auto number = to_number(L, arg);
      if (!number.ok()) lua::raise_argument_error(L, arg, number.error());
      d[arg - 1] = static_cast<float>(*number);
    }
    // The angle is computed in float and widened afterwards, so the script sees a float's
    // precision in its number.
    lua_pushnumber(L, static_cast<double>(heading(d[0], d[1])));
    return 1;
  });
  lua_setfield(L, game, "heading");
}

}  // namespace varnok::script
