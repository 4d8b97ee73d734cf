#include "core/script/api/block_queries.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/budget.h"
#include "core/script/library_costs.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr double kDefaultHardness = 0.75;

// The material stored at `idx` in "varnok.blocks"; raises for anything else.
MaterialId stored_material(lua_State* L, int idx) {
  if (lua_isinteger(L, idx)) {
    lua_Integer n = lua_tointeger(L, idx);
    if (n >= 0 && n <= 65535) return static_cast<MaterialId>(n);
  }
  auto material = lua::to_i64(L, idx);
  if (!material.ok() || *material < 0 || *material > 65535) {
    lua::raise(L, "the block registry holds " + std::string(lua::type_name(L, idx)) + " " + lua::error_text(L, idx) +
                      " where a material id belongs");
  }
  return static_cast<MaterialId>(*material);
}

std::string string_at(lua_State* L, int idx) {
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  return std::string(text, length);
}

// The first id that "varnok.blocks" files under `material`, walking the whole
// table. Material ids are unique, so the order of the walk does not matter.
std::optional<std::string> walk_for(lua_State* L, MaterialId material) {
  const int top = lua_gettop(L);
  int blocks = push_registry_table(L, kBlocksKey);
  std::optional<std::string> found;
  charge_table_walk(L, blocks);
  lua_pushnil(L);
  while (lua_next(L, blocks) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua::raise(L, "the block registry holds a key of type " + std::string(lua::type_name(L, -2)) +
                        " where a block id belongs");
    }
    if (stored_material(L, -1) == material) {
      found = string_at(L, -2);
      break;
    }
    lua_pop(L, 1);
  }
  lua_settop(L, top);
  return found;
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

// Whether a tag list entry at -1 is `tag`, compared as text.
bool is_tag(lua_State* L, std::string_view tag) {
  int type = lua_type(L, -1);
  // A string is compared where it lies: a copy would cost its whole length.
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    return std::string_view(text, length) == tag;
  }
  if (type != LUA_TNUMBER) return false;
  auto text = lua::to_string(L, -1);
  return text.ok() && *text == tag;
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

// Copying one tag into the answer: read, stored, and the answer's slot.
constexpr uint64_t kCopiedTagCost = kWalkedSlotCost;

int tags(lua_State* L) {
  auto id = block_id_of(L, check_u16(L, 1));
  if (!id) {
    lua_pushnil(L);
    return 1;
  }
  int rule = push_rule(L, *id);
  if (rule == 0 || lua_getfield(L, rule, "tags") != LUA_TTABLE) {
    lua_newtable(L);
    return 1;
  }
  // The engine filed the list: a sequence of its own, with no metatable.
  // The whole of it is copied in this one call, paid before on its length.
  const int source = lua_gettop(L);
  const lua_Unsigned count = lua_rawlen(L, source);
  charge_list_walk(L, count, kCopiedTagCost);
  lua_createtable(L, static_cast<int>(std::min<lua_Unsigned>(count, INT_MAX)), 0);
  const int list = lua_gettop(L);
  for (lua_Unsigned i = 1; i <= count; ++i) {
    const int type = lua_rawgeti(L, source, static_cast<lua_Integer>(i));
    if (type == LUA_TNIL) break;
    if (type != LUA_TSTRING) {
      auto tag = lua::to_string(L, -1);
      if (!tag.ok())
        lua::raise(L, "tags: the tags of `" + *id + "` hold a value that is not text: " + tag.error().message);
      lua_pop(L, 1);
      lua_pushlstring(L, tag->data(), tag->size());
    }
    lua_rawseti(L, list, static_cast<lua_Integer>(i));
  }
  return 1;
}

// Reading a carried tag and comparing it with the one asked for.
constexpr uint64_t kTagCost = 4;

int tagged(lua_State* L) {
  std::string_view tag = lua::check_string(L, 1);
  int items = push_registry_table(L, kItemsKey);
  int rules = push_registry_table(L, kBlockRulesKey);
  int blocks = push_registry_table(L, kBlocksKey);
  std::vector<std::pair<MaterialId, std::string>> found;
  // Every block and every tag it carries, in one call: the blocks' slots are
  // paid before the walk, the tags as they are compared.
  charge_table_walk(L, blocks);
  WorkMeter meter(L);
  lua_pushnil(L);
  while (lua_next(L, blocks) != 0) {
    int id = lua_gettop(L) - 1;
    if (lua_type(L, id) != LUA_TSTRING) {
      lua::raise(L, "the block registry holds a key of type " + std::string(lua::type_name(L, id)) +
                        " where a block id belongs");
    }
    MaterialId material = stored_material(L, -1);
    lua_pushvalue(L, id);
    bool item = lua_rawget(L, items) != LUA_TNIL;
    lua_pushvalue(L, id);
    if (!item && lua_rawget(L, rules) == LUA_TTABLE && lua_getfield(L, -1, "tags") == LUA_TTABLE) {
      int carried = lua_gettop(L);
      for (lua_Integer i = 1; lua_geti(L, carried, i) != LUA_TNIL; ++i) {
        meter.spend(kTagCost);
        bool match = is_tag(L, tag);
        lua_pop(L, 1);
        if (match) {
          found.emplace_back(material, string_at(L, id));
          break;
        }
      }
    }
    lua_settop(L, id);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  lua_createtable(L, static_cast<int>(found.size()), 0);
  lua_Integer count = 0;
  for (const auto& entry : found) {
    lua_pushlstring(L, entry.second.data(), entry.second.size());
    lua_rawseti(L, -2, ++count);
  }
  return 1;
}

}  // namespace

std::optional<std::string> block_id_of(lua_State* L, MaterialId material) {
  const int top = lua_gettop(L);
  std::optional<std::string> found;
  int blocks = push_registry_table(L, kBlocksKey);
  if (lua::get_named(L, kBlockIdsKey) == LUA_TTABLE) {
    // Registration indexes every block it files, so a material the index does
    // not hold is one nobody registered, found without a walk of the table.
    int type = lua_rawgeti(L, -1, material);
    bool agreed = false;
    if (type == LUA_TSTRING) {
      lua_pushvalue(L, -1);
      agreed = lua_rawget(L, blocks) != LUA_TNIL && stored_material(L, -1) == material;
      if (agreed) found = string_at(L, -2);
    }
    lua_settop(L, top);
    // An index entry the table does not back is not believed: the table is looked through.
    if (type != LUA_TSTRING || agreed) return found;
  }
  lua_settop(L, top);
  return walk_for(L, material);
}

void install_block_queries(lua_State* L, int game) {
  game = lua_absindex(L, game);
  const std::pair<const char*, lua::Function> queries[] = {
      {"get_block_id", get_block_id},
      {"block_of", block_of},
      {"hardness", hardness},
      {"tags", tags},
      {"tagged", tagged},
  };
  for (const auto& [name, body] : queries) {
    lua::push_function(L, body);
    lua_setfield(L, game, name);
  }
}

}  // namespace varnok::script
