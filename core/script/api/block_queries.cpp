#include "core/script/api/block_queries.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/blocks.h"
#include "core/script/api/content_registry.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr double kDefaultHardness = 0.75;

// The material stored at `idx` in "varnok.blocks"; raises for anything else.
MaterialId stored_material(lua_State* L, int idx) {
  auto material = lua::to_i64(L, idx);
  if (!material.ok() || *material < 0 || *material > 65535) {
    lua::raise(L, "the block registry holds " + std::string(lua::type_name(L, idx)) + " " + lua::error_text(L, idx) +
                      " where a material id belongs");
  }
  return static_cast<MaterialId>(*material);
}

// Walks "varnok.blocks", calling `visit(id, material)` for every entry; the
// id is at -2 and the material at -1 of the stack during the call.
template <typename Visit>
void walk_blocks(lua_State* L, Visit&& visit) {
  int blocks = push_registry_table(L, kBlocksKey);
  lua_pushnil(L);
  while (lua_next(L, blocks) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua::raise(L, "the block registry holds a key of type " + std::string(lua::type_name(L, -2)) +
                        " where a block id belongs");
    }
    MaterialId material = stored_material(L, -1);
    size_t length = 0;
    const char* id = lua_tolstring(L, -2, &length);
    bool more = visit(std::string_view(id, length), material);
    lua_pop(L, 1);
    if (!more) {
      lua_pop(L, 1);
      break;
    }
  }
  lua_pop(L, 1);
}

// Pushes the rule table of `id`, or nothing; answers its index or 0.
int push_rule(lua_State* L, const std::string& id) {
  int rules = push_registry_table(L, kBlockRulesKey);
  lua_pushlstring(L, id.data(), id.size());
  if (lua_rawget(L, rules) != LUA_TTABLE) {
    lua_pop(L, 2);
    return 0;
  }
  lua_remove(L, rules);
  return lua_gettop(L);
}

int get_block_id(lua_State* L) {
  std::string_view id = lua::check_string(L, 1);
  push_registry_table(L, kBlocksKey);
  lua_pushvalue(L, 1);
  if (lua_rawget(L, -2) == LUA_TNIL) lua::raise(L, "no block registered with id `" + std::string(id) + "`");
  lua_pushinteger(L, stored_material(L, -1));
  return 1;
}

int block_of(lua_State* L) {
  auto id = block_id_of(L, check_u16(L, 1));
  if (id) {
    lua_pushlstring(L, id->data(), id->size());
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int hardness(lua_State* L) {
  auto id = block_id_of(L, check_u16(L, 1));
  if (!id) {
    lua_pushnil(L);
    return 1;
  }
  double seconds = kDefaultHardness;
  if (int rule = push_rule(L, *id)) {
    if (lua_getfield(L, rule, "hardness") == LUA_TNUMBER) {
      seconds = static_cast<double>(static_cast<float>(lua_tonumber(L, -1)));
    }
  }
  lua_pushnumber(L, seconds);
  return 1;
}

int tags(lua_State* L) {
  auto id = block_id_of(L, check_u16(L, 1));
  if (!id) {
    lua_pushnil(L);
    return 1;
  }
  int rule = push_rule(L, *id);
  lua_newtable(L);
  int list = lua_gettop(L);
  if (rule != 0 && lua_getfield(L, rule, "tags") == LUA_TTABLE) {
    int source = lua_gettop(L);
    for (lua_Integer i = 1; lua_geti(L, source, i) != LUA_TNIL; ++i) {
      auto tag = lua::to_string(L, -1);
      if (!tag.ok()) lua::raise(L, "tags: the tags of `" + *id + "` hold a value that is not text: " + tag.error().message);
      lua_pop(L, 1);
      lua_pushlstring(L, tag->data(), tag->size());
      lua_rawseti(L, list, i);
    }
  }
  lua_settop(L, list);
  return 1;
}

int tagged(lua_State* L) {
  std::string tag(lua::check_string(L, 1));
  int items = push_registry_table(L, kItemsKey);
  std::vector<std::pair<MaterialId, std::string>> found;
  walk_blocks(L, [&](std::string_view id_view, MaterialId material) {
    std::string id(id_view);
    lua_pushlstring(L, id.data(), id.size());
    bool item = lua_rawget(L, items) != LUA_TNIL;
    lua_pop(L, 1);
    if (item) return true;
    int rule = push_rule(L, id);
    auto carried = tags_field(L, rule);
    if (rule != 0) lua_pop(L, 1);
    if (std::find(carried.begin(), carried.end(), tag) != carried.end()) found.emplace_back(material, std::move(id));
    return true;
  });
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lua_createtable(L, static_cast<int>(found.size()), 0);
  lua_Integer i = 0;
  for (const auto& entry : found) {
    lua_pushlstring(L, entry.second.data(), entry.second.size());
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

}  // namespace

std::optional<std::string> block_id_of(lua_State* L, MaterialId material) {
  std::optional<std::string> found;
  walk_blocks(L, [&](std::string_view id, MaterialId filed) {
    if (filed != material) return true;
    found = std::string(id);
    return false;
  });
  return found;
}

void install_block_queries(lua_State* L, int game) {
  game = lua_absindex(L, game);
  const std::pair<const char*, lua::Function> queries[] = {
      {"get_block_id", get_block_id}, {"block_of", block_of}, {"hardness", hardness},
      {"tags", tags},                 {"tagged", tagged},
  };
  for (const auto& [name, body] : queries) {
    lua::push_function(L, body);
    lua_setfield(L, game, name);
  }
}

}  // namespace varnok::script
