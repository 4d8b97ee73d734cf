/*
 * Reads a mod's tool spec out of a Lua table, checks it and files it as a plain record in the Lua
 * registry. `install_register_tool` puts a closure into the `game` table; a call runs
 * `from_table`, which has `read` do the checking and writes only after `read` has returned. A
 * refusal is raised as a Lua error from within `read`, so a refused spec leaves no record behind.
 */
#include "core/script/api/tools.h"

#include <cmath>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/ids.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"
#include "core/text.h"

namespace varnok::script {

namespace {

constexpr const char* kToolsKey = "varnok.tools";

std::string context_of(std::string_view id) { return "register_tool(\"" + std::string(id) + "\")"; }

// Positive and finite; a subnormal single is still a speed, if a slow one.
bool positive_speed(float value) { return std::isfinite(value) && value > 0.0f; }

// A number, or a string Lua reads as one, at single precision.
std::optional<float> to_f32(lua_State* L, int idx) {
  int is_number = 0;
  lua_Number value = lua_tonumberx(L, idx, &is_number);
  // Tells a value that is no number from a genuine 0, since `lua_tonumberx` returns 0 for both.
  if (!is_number) return std::nullopt;
  // A number too large for single precision, such as 1e300, becomes infinite here and is then
  // refused by `positive_speed`.
  return static_cast<float>(value);
}

std::string key_as_filed(std::string_view mod_id, std::string_view key) {
  if (!key.empty() && key.front() == '#') return std::string(key);
  return qualified_id(mod_id, key);
}

std::vector<std::pair<std::string, float>> read_speeds(lua_State* L, std::string_view mod_id, int speeds,
                                                       const std::string& context) {
  std::vector<std::pair<std::string, float>> out;
  charge_table_walk(L, speeds);
  lua_pushnil(L);
  // `speeds` must be a positive stack index: the key and value pushed by the walk would shift a
  // relative one.
  while (lua_next(L, speeds) != 0) {
    auto key = lua::to_string(L, -2);
    if (!key.ok()) raise_field_error(L, context, "speeds", key.error());
    auto speed = to_f32(L, -1);
    // Unlike `speed_multiplier`, an entry of the wrong type refuses the whole tool.
    if (!speed) raise_field_error(L, context, "speeds", lua::wrong_type(L, -1, "number"));
    if (!positive_speed(*speed)) {
      lua::raise(L, context + ": speeds[\"" + *key + "\"] must be a positive number, got " + format_f32(*speed));
    }
    out.emplace_back(key_as_filed(mod_id, *key), *speed);
    lua_pop(L, 1);
  }
  return out;
}

}  // namespace

ToolSpec ToolSpec::read(lua_State* L, std::string_view mod_id, int table) {
  // Made absolute because the pushes below would shift a relative index.
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  // Comes before any look at the spec, so a closed window is reported even for a spec that is
  // wrong in other ways.
  check_registration_open(L, mod_id);

  lua_getfield(L, spec, "id");
  auto raw = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!raw.ok()) lua::raise(L, "register_tool: missing required field `id`");
  if (auto unknown = first_unknown_field(L, spec, kFields)) {
    // The id is not qualified yet, so this message shows it as the mod wrote it; the later ones
    // show the qualified id.
    lua::raise(L, context_of(*raw) + ": unknown field `" + *unknown + "`");
  }
  ToolSpec out;
  out.id = check_namespaced_id(L, mod_id, *raw);
  const std::string context = context_of(out.id);

  // A brush, default or multiplier of the wrong type falls back to its default
  // rather than refusing.
  lua_getfield(L, spec, "brush");
  // A value that does convert must match one of the two names exactly: `Block` is refused.
  if (auto brush = lua::to_string(L, -1); brush.ok()) {
    if (*brush == "subnode") {
      out.brush = Brush::Subnode;
    } else if (*brush != "block") {
      lua::raise(L, context + ": unknown brush `" + *brush + "`. The engine implements `block` and `subnode`.");
    }
  }
  lua_pop(L, 1);

  lua_getfield(L, spec, "default");
  out.is_default = lua::to_bool(L, -1).value_or(false);
  lua_pop(L, 1);

  lua_getfield(L, spec, "speed_multiplier");
  if (auto speed = to_f32(L, -1)) {
    if (!positive_speed(*speed)) {
      lua::raise(L, context + ": speed_multiplier must be a positive number, got " + format_f32(*speed) +
                        ". A tool that digs at zero speed never finishes, which reads as a hung client rather than "
                        "as a mistake in a mod.");
    }
    out.speed_multiplier = *speed;
  }
  lua_pop(L, 1);

  int tools = push_registry_table(L, kToolsKey);
  lua_pushlstring(L, out.id.data(), out.id.size());
  // Compares the qualified id, so `t` and `my_mod:t` from the mod `my_mod` clash. The value found
  // stays on the stack until `lua_settop` at the end.
  if (lua_rawget(L, tools) != LUA_TNIL) lua::raise(L, "tool `" + out.id + "` is already registered");

  // An index of 0 means the spec gave no `speeds`, and the list stays empty.
  if (int speeds = push_opt_table_field(L, spec, "speeds", context); speeds != 0) {
    out.speeds = read_speeds(L, mod_id, speeds, context);
  }

  lua_getfield(L, spec, "name");
  if (auto name = lua::to_string(L, -1); name.ok()) out.name = std::move(name).value();
  lua_settop(L, top);
  return out;
}

void ToolSpec::from_table(lua_State* L, std::string_view mod_id, int table) {
  const int top = lua_gettop(L);
  ToolSpec tool = read(L, mod_id, table);
  int tools = push_registry_table(L, kToolsKey);
  // The id goes below the record and waits there as the key for the `lua_rawset` that files the
  // finished record.
  lua_pushlstring(L, tool.id.data(), tool.id.size());
  lua_createtable(L, 0, 5);
  lua_pushstring(L, tool.brush == Brush::Subnode ? "subnode" : "block");
  lua_setfield(L, -2, "brush");
  lua_pushnumber(L, tool.speed_multiplier);
  lua_setfield(L, -2, "speed");
  lua_createtable(L, 0, static_cast<int>(tool.speeds.size()));
  // `stone` and `my_mod:stone` in one spec of `my_mod` yield the same key; the later pair then
  // replaces the earlier one.
  for (const auto& [key, speed] : tool.speeds) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushnumber(L, speed);
    lua_rawset(L, -3);
  }
  lua_setfield(L, -2, "speeds");
  lua_pushboolean(L, tool.is_default);
  lua_setfield(L, -2, "default");
  if (tool.name) {
    lua_pushlstring(L, tool.name->data(), tool.name->size());
    lua_setfield(L, -2, "name");
  }
  lua_rawset(L, tools);
  lua_settop(L, top);
}

void install_register_tool(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  // The mod id is captured by value because the closure outlives this call.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    ToolSpec::from_table(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_tool");
}

}  // namespace varnok::script
