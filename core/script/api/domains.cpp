/*
 * Turns a mod's spec table into a domain entry in the Lua registry. `register_domain` reads and
 * checks the fields, then looks for an earlier entry under the same id, and only after that
 * writes. Because of that order a refused spec leaves neither an entry nor a generator behind. The
 * generator goes under its own named value, reached through `domain_generator_key`, while a second
 * table keeps which mod supplied it.
 */
#include "core/script/api/domains.h"

#include <cmath>
#include <optional>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"

namespace varnok::script {

namespace {

constexpr std::array<std::string_view, 6> kDomainFields = {"id",       "kind",      "scale",
                                                           "instanced", "position", "generator"};

std::string context_of(std::string_view id) { return "register_domain(\"" + std::string(id) + "\")"; }

void register_domain(lua_State* L, std::string_view mod_id, int spec) {
  const int top = lua_gettop(L);
  // Refuses unknown fields and a missing `id`, and qualifies the id: `hold` from mod `ship`
  // becomes `ship:hold`.
  const std::string id = spec_id(L, mod_id, spec, "register_domain", kDomainFields);
  const std::string context = context_of(id);

  // A kind that is not text counts as "voxel"; text that names no kind is refused.
  lua_getfield(L, spec, "kind");
  std::string kind = "voxel";
  if (lua_type(L, -1) != LUA_TNIL) {
    // Lua numbers convert to text, so `kind = 5` becomes "5" and is refused below, while a table
    // stays "voxel".
    if (auto text = lua::to_string(L, -1); text.ok()) kind = std::move(text).value();
  }
  lua_pop(L, 1);
  if (kind != "voxel" && kind != "sparse") {
    lua::raise(L, context + ": `kind` is \"voxel\" or \"sparse\", not \"" + kind + "\"");
  }

  lua_getfield(L, spec, "scale");
  int is_number = 0;
  // Numeric strings convert as well: '2' gives 2.0, while 'huge' is no number and falls back to
  // 1.0.
  double scale = lua_tonumberx(L, -1, &is_number);
  lua_pop(L, 1);
  if (!is_number) scale = 1.0;
  if (!std::isfinite(scale) || !(scale > 0.0)) lua::raise(L, context + ": `scale` must be a positive number");

  const bool instanced = flag_field(L, spec, "instanced").value_or(false);
  const auto position = position_field(L, spec, context);

  lua_getfield(L, spec, "generator");
  const bool has_generator = lua_type(L, -1) == LUA_TFUNCTION;
  // The generator stays at this index until the final `lua_settop`, so it can be copied once the
  // id is known to be free.
  const int generator = lua_gettop(L);
  if (has_generator && kind == "sparse") {
    lua::raise(L, context + ": a sparse domain holds no voxels, so a generator would never run");
  }

  int domains = push_registry_table(L, kDomainsKey);
  lua_pushlstring(L, id.data(), id.size());
  if (lua_rawget(L, domains) != LUA_TNIL) {
    lua::raise(L, context + ": already registered; a second registration would silently replace the first");
  }
  lua_pop(L, 1);

  if (has_generator) {
    int generators = push_registry_table(L, kDomainGeneratorsKey);
    lua_pushvalue(L, generator);
    lua::set_named(L, domain_generator_key(id).c_str());
    lua_pushlstring(L, id.data(), id.size());
    lua_pushlstring(L, mod_id.data(), mod_id.size());
    lua_rawset(L, generators);
  }

  lua_pushlstring(L, id.data(), id.size());
  // Room for `kind`, `scale` and `instanced`, plus three coordinates when there is a position.
  lua_createtable(L, 0, position ? 6 : 3);
  lua_pushlstring(L, kind.data(), kind.size());
  lua_setfield(L, -2, "kind");
  lua_pushnumber(L, scale);
  lua_setfield(L, -2, "scale");
  lua_pushboolean(L, instanced);
  lua_setfield(L, -2, "instanced");
  if (position) {
    const char* axes[] = {"position_x", "position_y", "position_z"};
    for (size_t i = 0; i < position->size(); ++i) {
      lua_pushnumber(L, static_cast<lua_Number>((*position)[i]));
      lua_setfield(L, -2, axes[i]);
    }
  }
  lua_rawset(L, domains);
  lua_settop(L, top);
}

}  // namespace

std::string domain_generator_key(std::string_view qualified_id) {
  return "varnok.domain_generate." + std::string(qualified_id);
}

void install_register_domain(lua_State* L, const std::string& mod_id, int game) {
  game = lua_absindex(L, game);
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_domain(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_domain");
}

}  // namespace varnok::script
