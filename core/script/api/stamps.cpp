/*
 * Pushes the Lua function that stamps a schematic into the world and answers whether the plan port
 * took it. The arguments are read first, then the domain is looked up, the schematic is turned and
 * every block is checked against the 32-bit coordinate range. The plan port is called once, after
 * all of that, so a stamp that fails a check places nothing.
 */
#include "core/script/api/stamps.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/detgen/lua_schematic.h"
#include "core/script/api/places.h"
#include "core/script/host_calls.h"
#include "core/script/library_costs.h"
#include "core/script/ports/domain_port.h"
#include "core/script/ports/plan_port.h"

namespace varnok::script {

namespace {

[[noreturn]] void stamp_error(lua_State* L, const std::string& text) { lua::raise(L, "stamp_schematic: " + text); }

// Accepts what Lua can convert to an integer exactly, so 3.0 passes, while 3.5 and a missing axis
// raise. The range is tested on the 64-bit value, before the cast could cut it.
int32_t pos_axis(lua_State* L, int pos, const char* axis) {
  lua_getfield(L, pos, axis);
  int is_integer = 0;
  const lua_Integer value = lua_tointegerx(L, -1, &is_integer);
  lua_pop(L, 1);
  if (is_integer == 0 || value < INT32_MIN || value > INT32_MAX) {
    stamp_error(L, std::string("`pos.") + axis + "` is a whole block coordinate");
  }
  return static_cast<int32_t>(value);
}

struct StampOptions {
  std::string domain;
  uint32_t turn = 0;
};

// An `options` of 0 means there is no table, as 0 is never a valid stack index. A `domain` in the
// options wins over the one in `pos`.
StampOptions stamp_options(lua_State* L, int pos, int options) {
  if (options == 0) return {domain_field(L, pos, "stamp_schematic"), 0};
  std::vector<std::string> unknown;
  charge_table_walk(L, options);
  lua_pushnil(L);
  while (lua_next(L, options) != 0) {
    lua_pop(L, 1);
    // Tested before the key is read as text: converting a number key in place would confuse the
    // next lua_next.
    if (lua_type(L, -1) != LUA_TSTRING) {
      unknown.push_back("a " + std::string(lua::type_name(L, -1)) + " key");
      continue;
    }
    std::string key = lua::error_text(L, -1);
    if (key != "domain" && key != "turn") unknown.push_back(std::move(key));
  }
  if (!unknown.empty()) {
    // lua_next visits keys in no fixed order, so the smallest name is reported to keep the message
    // the same on each run.
    stamp_error(L, "no option called `" + *std::min_element(unknown.begin(), unknown.end()) +
                       "`; the options are `domain` and `turn`");
  }
  StampOptions out;
  lua_getfield(L, options, "domain");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    out.domain = domain_field(L, pos, "stamp_schematic");
  } else {
    auto text = lua::to_string(L, -1);
    lua_pop(L, 1);
    if (!text.ok()) stamp_error(L, "`domain` is a domain's id, as a string");
    if (text->empty()) stamp_error(L, "`domain` is a domain's id, not an empty string");
    out.domain = std::move(text).value();
  }
  lua_getfield(L, options, "turn");
  if (!lua_isnil(L, -1)) {
    int is_integer = 0;
    const lua_Integer turn = lua_tointegerx(L, -1, &is_integer);
    if (is_integer == 0) {
      lua_pop(L, 1);
      stamp_error(L, "`turn` is a whole number of quarter turns, 0 to 3");
    }
    // Turns are not wrapped: 4 is refused and not taken as 0.
    if (turn < 0 || turn > 3) {
      lua_pop(L, 1);
      stamp_error(L, "`turn` is 0 to 3 quarter turns about the vertical, not " + std::to_string(turn));
    }
    out.turn = static_cast<uint32_t>(turn);
  }
  lua_pop(L, 1);
  return out;
}

}  // namespace

void push_stamp_schematic_function(lua_State* L, const HostSlotHandle<PlanPort>& plan,
                                   const HostSlotHandle<DomainPort>& domain) {
  lua::push_function(L, [plan, domain](lua_State* L) {
    const bool has_options = !lua_isnoneornil(L, 3);
    if (has_options) lua::check_table(L, 3);
    const auto* handle = lua::to_object<detgen::SchematicHandle>(L, 1);
    if (handle == nullptr || !handle->schematic) {
      stamp_error(L, "`schematic` is one built by game.schematic or game.schematic_shapes");
    }
    if (!lua_istable(L, 2)) stamp_error(L, "`pos` is a table of whole blocks, { x, y, z }");
    const BlockPos root{pos_axis(L, 2, "x"), pos_axis(L, 2, "y"), pos_axis(L, 2, "z")};
    const StampOptions options = stamp_options(L, 2, has_options ? 3 : 0);

    PortClone<DomainPort> domains = clone_port(*domain);
    // Without a domain port there is nothing to ask, so any name passes.
    if (domains.port && !domains.port->domain_exists(options.domain)) {
      stamp_error(L, "`domain` names no domain: \"" + options.domain + "\"");
    }

    const std::vector<varnok::SchematicBlock> turned = handle->schematic->rotated(options.turn);
    std::vector<SchematicBlock> blocks;
    blocks.reserve(turned.size());
    for (size_t i = 0; i < turned.size(); ++i) {
      const varnok::SchematicBlock& b = turned[i];
      // Added in 64 bits so the sum can't overflow: 2147483647 plus an offset of 1 gives
      // 2147483648, which the check below catches.
      const int64_t x = int64_t{root.x} + b.dx;
      const int64_t y = int64_t{root.y} + b.dy;
      const int64_t z = int64_t{root.z} + b.dz;
      for (int64_t c : {x, y, z}) {
        if (c < INT32_MIN || c > INT32_MAX) {
          stamp_error(L, "block " + std::to_string(i + 1) + " lands past the edge of the coordinates from `pos`");
        }
      }
      // The offsets are passed on, not the sums, because the port gets `root` separately.
      blocks.push_back(SchematicBlock{b.dx, b.dy, b.dz, b.mask, b.material});
    }

    PortClone<PlanPort> plans = clone_port(*plan);
    if (plans.state == SlotState::Poisoned) lua::raise(L, kPlanStorePoisoned);
    // False both when no plan port is installed and when the port declines.
    lua_pushboolean(L, plans.port && plans.port->stamp_schematic(options.domain, root, blocks));
    return 1;
  });
}

}  // namespace varnok::script
