/*
 * Holds the conversions between Lua and the plan and entity ports: getting the plan port, writing
 * summary and colour tables, and reading tints and integers. The push functions leave exactly one
 * new table on top of the stack. Colours use bytes on the C++ side and 0..1 on the Lua side, with
 * rounding chosen so that a byte survives the trip out and back.
 */
#include "core/script/api/plan_entity_args.h"

#include <algorithm>
#include <cmath>

#include "core/script/api/args.h"
#include "core/script/host_calls.h"
#include "core/text.h"

namespace varnok::script {

std::shared_ptr<PlanPort> plan_store(lua_State* L, HostSlot<PlanPort>& slot) {
  PortClone<PlanPort> clone = clone_port(slot);
  // Checked before the port is handed out, so a null result means an empty slot and not a poisoned
  // one.
  if (clone.state == SlotState::Poisoned) lua::raise(L, kPlanStorePoisoned);
  return std::move(clone.port);
}

namespace {

// `table` must be an absolute index: the value is pushed first, so -1 would then name the value
// itself.
void set_integer(lua_State* L, int table, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, table, key);
}

}  // namespace

void push_plan_summary_table(lua_State* L, const PlanSummary& summary) {
  lua_createtable(L, 0, 3);
  int outer = lua_gettop(L);
  lua_createtable(L, 0, 3);
  int size = lua_gettop(L);
  set_integer(L, size, "x", summary.size_x);
  set_integer(L, size, "y", summary.size_y);
  set_integer(L, size, "z", summary.size_z);
  // Pops the size table, which leaves the outer table on top again for the next field.
  lua_setfield(L, outer, "size");
  // Counts beyond 2^63 cannot happen for a plan (at most 65,536 entries), but
  // the cast keeps the bits rather than trapping.
  set_integer(L, outer, "blocks", static_cast<lua_Integer>(summary.blocks));
  lua_createtable(L, 0, static_cast<int>(summary.materials.size()));
  int materials = lua_gettop(L);
  for (const auto& [name, units] : summary.materials) {
    // Pushed with its length, so the name is taken whole and not cut at a zero byte.
    lua_pushlstring(L, name.data(), name.size());
    lua_pushinteger(L, units);
    lua_rawset(L, materials);
  }
  lua_setfield(L, outer, "materials");
}

std::array<uint8_t, 3> rgb_table_arg(lua_State* L, int table) {
  table = lua_absindex(L, table);
  static constexpr const char* kChannels[] = {"r", "g", "b"};
  std::array<uint8_t, 3> bytes{};
  for (size_t i = 0; i < 3; ++i) {
    double value = opt_number_field(L, table, kChannels[i], "set_entity: tint").value_or(1.0);
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(value >= 0.0 && value <= 1.0)) {
      lua::raise(L, std::string("set_entity: tint.") + kChannels[i] + " must be 0..=1, got " + format_f64(value));
    }
    // Adding 0.5 before truncation rounds to the nearest byte: 0.5 gives 128.0 and so 128, 0.2
    // gives 51.5 and so 51.
    bytes[i] = static_cast<uint8_t>(std::clamp(value * 255.0 + 0.5, 0.0, 255.0));
  }
  return bytes;
}

void push_rgb_table(lua_State* L, uint32_t packed) {
  lua_createtable(L, 0, 3);
  int table = lua_gettop(L);
  static constexpr const char* kChannels[] = {"r", "g", "b"};
  for (int i = 0; i < 3; ++i) {
    // Shifts of 0, 8 and 16 pick red, green and blue. 0x8000FF gives 255, 0 and 128 before the
    // division.
    lua_pushnumber(L, static_cast<double>((packed >> (8 * i)) & 0xFFu) / 255.0);
    lua_setfield(L, table, kChannels[i]);
  }
}

std::optional<int64_t> lua_integer(lua_State* L, int idx) {
  int is_integer = 0;
  // The flag is needed because a failed conversion also returns 0.
  lua_Integer value = lua_tointegerx(L, idx, &is_integer);
  if (is_integer == 0) return std::nullopt;
  return value;
}

}  // namespace varnok::script
