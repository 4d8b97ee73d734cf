/*
 * Keeps each mod's maps in a registry table under a key of mod id and name, and hands scripts
 * handles to them. A script's request either finds the held map with the same geometry or stores a
 * new one filled with zeros; the methods then read their arguments, charge for whole-map work and
 * touch the samples under the map's lock. Saved maps come in through install_maps and leave as
 * copies through read_maps. The registry table must exist beforehand, as nothing here creates it.
 */
#include "core/detgen/lua_map.h"

#include <optional>
#include <utility>

#include "core/detgen/heightmap.h"
#include "core/detgen/lua_args.h"
#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/registry.h"

namespace varnok::detgen {

namespace {

constexpr std::string_view kPoisoned = "this map was poisoned by an earlier error";

// Runs `work` on the map under its lock. The lock is released before any
// error is raised: only a fault that unwinds through the work poisons a map.
template <typename Work>
void under_lock(lua_State* L, const MapHandle& handle, Work&& work) {
  bool locked = false;
  {
    // The inner block ends the guard's life before the raise below. Raising inside it would unwind
    // through the held lock and poison the map.
    auto guard = handle.lock();
    if (guard.ok()) {
      locked = true;
      work(*guard.value());
    }
  }
  if (!locked) lua::raise(L, kPoisoned);
}

// An optional field read as its integer type, or the default when it is
// absent or does not read as one: another type, a fraction, out of range.
uint32_t u32_field_or(lua_State* L, int table, const char* key, uint32_t fallback) {
  // `side = -1` does not convert, so the call goes on with the default of 256 instead of raising.
  lua_getfield(L, table, key);
  const auto value = lua::to_u32(L, -1);
  lua_pop(L, 1);
  return value.ok() ? *value : fallback;
}

int32_t i32_field_or(lua_State* L, int table, const char* key, int32_t fallback) {
  lua_getfield(L, table, key);
  const auto value = lua::to_i64(L, -1);
  lua_pop(L, 1);
  // Checked in 64 bits before narrowing: 2147483648 gives the fallback rather than wrapping to a
  // negative origin.
  if (!value.ok() || *value < INT32_MIN || *value > INT32_MAX) return fallback;
  return static_cast<int32_t>(*value);
}

const MapHandle& check_map(lua_State* L) { return lua::check_object<LuaMap>(L, 1).handle; }

// One operation on every sample, an eighth of an instruction each, charged
// before the pass runs.
void charge_samples(lua_State* L, const MapHandle& handle) {
  // The count is copied out and the lock released before charging. A map of 256 by 256 has 65536
  // samples and costs 65536 / 8 + 1 = 8193; the 1 keeps tiny maps from being free.
  uint64_t samples = 0;
  under_lock(L, handle, [&](const Map& m) { samples = m.samples.size(); });
  script::charge_budget(L, samples / 8 + 1);
}

int map_function(lua_State* L, const std::string& mod_id) {
  lua::check_table(L, 1);
  lua_getfield(L, 1, "name");
  auto name = lua::to_string(L, -1);
  if (!name.ok()) lua::raise(L, "game.map: missing required field `name`");
  lua_pop(L, 1);
  const uint32_t side = u32_field_or(L, 1, "side", 256);
  const uint32_t scale = u32_field_or(L, 1, "scale", 16);
  const int32_t origin_x = i32_field_or(L, 1, "origin_x", 0);
  const int32_t origin_z = i32_field_or(L, 1, "origin_z", 0);

  // The table stays at an absolute index, so the pushes that follow do not disturb later access to
  // it.
  if (lua::get_named(L, kMapsKey) != LUA_TTABLE) lua::raise(L, "the map registry `varnok.maps` is missing");
  const int maps = lua_gettop(L);
  const std::string key = map_key(mod_id, *name);

  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, maps);
  // An absent key, or a value that is not a map, gives null here and leads to a new map.
  if (const LuaMap* held = lua::to_object<LuaMap>(L, -1)) {
    const MapHandle handle = held->handle;
    bool same = false;
    // A poisoned map raises here whatever geometry was asked for, so asking for its name again
    // does not replace it.
    under_lock(L, handle, [&](const Map& m) {
      same = m.side == side && m.scale == scale && m.origin_x == origin_x && m.origin_z == origin_z;
    });
    if (same) {
      // A new userdata around the same map: changes made through one handle show through the
      // others.
      lua::push_object<LuaMap>(L, LuaMap{handle});
      return 1;
    }
  }
  lua_pop(L, 1);

  // A changed geometry gets a fresh field of zeros rather than old numbers
  // read against new geometry; the old map lives on only in its handles.
  // A fresh field is written in full.
  if (side <= Map::kMaxSide) script::charge_budget(L, uint64_t{side} * side / 8 + 1);
  // If the geometry is refused, the error leaves before the registry is written, and the name
  // keeps its old map.
  auto made = Map::zeros(side, scale, origin_x, origin_z);
  if (!made.ok()) lua::raise(L, made.error().message());
  const MapHandle handle(std::move(made).value());
  lua_pushlstring(L, key.data(), key.size());
  lua::push_object<LuaMap>(L, LuaMap{handle});
  // The stored userdata and the returned one are separate objects sharing one map, so the script's
  // later edits are what read_maps finds.
  lua_rawset(L, maps);
  lua::push_object<LuaMap>(L, LuaMap{handle});
  return 1;
}

int map_side(lua_State* L) {
  const MapHandle& handle = check_map(L);
  uint32_t side = 0;
  under_lock(L, handle, [&](const Map& m) { side = m.side; });
  lua_pushinteger(L, side);
  return 1;
}

int map_scale(lua_State* L) {
  const MapHandle& handle = check_map(L);
  uint32_t scale = 0;
  under_lock(L, handle, [&](const Map& m) { scale = m.scale; });
  lua_pushinteger(L, scale);
  return 1;
}

int map_offset(lua_State* L) {
  // The lock is taken twice, once to count the samples for the charge and once to change them. The
  // argument is read first, so a bad one costs nothing.
  const MapHandle& handle = check_map(L);
  const float by = check_f32(L, 2);
  charge_samples(L, handle);
  under_lock(L, handle, [&](Map& m) { m.offset(by); });
  return 0;
}

int map_scale_by(lua_State* L) {
  const MapHandle& handle = check_map(L);
  const float by = check_f32(L, 2);
  charge_samples(L, handle);
  under_lock(L, handle, [&](Map& m) { m.scale_by(by); });
  return 0;
}

int map_heightmap(lua_State* L) {
  const MapHandle& handle = check_map(L);
  lua::check_table(L, 2);
  const int32_t cx = check_i32_field(L, 2, "x", 2);
  const int32_t cz = check_i32_field(L, 2, "z", 2);
  // The heights are copied out under the lock and then into the new userdata, so the result does
  // not follow later edits to the map.
  ChunkHeights heights{};
  under_lock(L, handle, [&](const Map& m) { heights = m.chunk_heightmap(cx, cz); });
  lua::push_object<Heightmap>(L, Heightmap{std::vector<int32_t>(heights.begin(), heights.end())});
  return 1;
}

// Expects the method table on top of the stack; pushing the function moves it to -2, and the stack
// ends as it began.
void add(lua_State* L, const char* name, int (*method)(lua_State*)) {
  lua::push_function(L, method);
  lua_setfield(L, -2, name);
}

}  // namespace

// The mod id must not contain 0x1F, because read_maps splits at the first one; a map name may. Mod
// "m" with map "n" gives three bytes: m, 0x1F, n.
std::string map_key(std::string_view mod_id, std::string_view name) {
  std::string key;
  key.reserve(mod_id.size() + 1 + name.size());
  key.append(mod_id);
  key.push_back('\x1F');
  key.append(name);
  return key;
}

void LuaMap::fill_metatable(lua_State* L) {
  // Room for ten entries: the five added here and the five from add_map_passes.
  lua_createtable(L, 0, 10);
  add(L, "side", map_side);
  add(L, "scale", map_scale);
  add(L, "offset", map_offset);
  add(L, "scale_by", map_scale_by);
  add(L, "heightmap", map_heightmap);
  add_map_passes(L);
  lua_setfield(L, -2, "__index");
}

void push_map_function(lua_State* L, const std::string& mod_id) {
  // The closure holds its own copy of the mod id, so it outlives the caller's string and scripts
  // cannot choose another mod's id.
  lua::push_function(L, [mod_id](lua_State* L) { return map_function(L, mod_id); });
}

void install_maps(lua_State* L, std::vector<MapRecord> records) {
  bool have_table = false;
  // Even the lookup runs protected, since there may be no Lua caller to catch an error. Without
  // the table nothing is installed.
  auto fetched = lua::protect(L, [&](lua_State* L) { have_table = lua::get_named(L, kMapsKey) == LUA_TTABLE; });
  if (!fetched.ok() || !have_table) return;
  for (MapRecord& record : records) {
    // One protected call per record keeps a failure from stopping the rest.
    auto stored = lua::protect(L, [&](lua_State* L) {
      if (lua::get_named(L, kMapsKey) != LUA_TTABLE) lua::raise(L, "the map registry `varnok.maps` is missing");
      const std::string key = map_key(record.mod_id, record.name);
      lua_pushlstring(L, key.data(), key.size());
      // The map is moved out of the record; only the mod id and name are used afterwards, for the
      // log.
      lua::push_object<LuaMap>(L, LuaMap{MapHandle(std::move(record.map))});
      lua_rawset(L, -3);
    });
    if (!stored.ok()) {
      log::error(script::kLogTarget, "could not install a saved map: " + stored.error().display(),
                 {{"mod_id", record.mod_id}, {"name", record.name}});
    }
  }
}

std::vector<MapRecord> read_maps(lua_State* L) {
  std::vector<MapRecord> out;
  auto walked = lua::protect(L, [&](lua_State* L) {
    if (lua::get_named(L, kMapsKey) != LUA_TTABLE) return;
    const int maps = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, maps) != 0) {
      // Only string keys: converting another key in place would derail lua_next.
      const LuaMap* held = lua::to_object<LuaMap>(L, -1);
      if (lua_type(L, -2) == LUA_TSTRING && held != nullptr) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -2, &length);
        const std::string_view key(text, length);
        const size_t split = key.find('\x1F');
        // A key without the separator cannot be split into mod and name, so it is passed over.
        if (split != std::string_view::npos) {
          auto guard = held->handle.lock();
          // A poisoned map gives no guard and is left out, while the walk goes on.
          if (guard.ok()) {
            out.push_back(MapRecord{std::string(key.substr(0, split)), std::string(key.substr(split + 1)),
                                    *guard.value()});
          }
        }
      }
      // Pops the value but keeps the key, which lua_next needs to find the next entry.
      lua_pop(L, 1);
    }
  });
  // A walk that failed midway gives an empty list, so the caller does not take part of the maps
  // for all of them.
  if (!walked.ok()) out.clear();
  return out;
}

}  // namespace varnok::detgen
