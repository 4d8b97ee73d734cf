/*
 * Files the models that a mod registers in a registry table shared by the VM. A spec is checked
 * completely before that table is touched, so a refused call leaves the earlier entries as they
 * were. An id already filed has its entry overwritten in place, and a new one is appended while
 * there is room.
 */
#include "core/script/api/models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "core/modload/content_kind.h"
#include "core/script/api/args.h"
#include "core/script/api/content_registry.h"
#include "core/script/api/mod_paths.h"
#include "core/script/ids.h"
#include "core/script/registry.h"

namespace varnok::script {

namespace {

constexpr std::string_view kCaller = "register_model";
// The complete list of accepted fields; a key outside it makes the registration fail, so a new
// option must be added here as well as read below.
constexpr std::array<std::string_view, 4> kModelFields = {"id", "file", "texture", "scale"};

// A required text field, its conversion error dropped for the missing-field text.
std::string required_text(lua_State* L, int spec, const char* key) {
  lua_getfield(L, spec, key);
  auto text = lua::to_string(L, -1);
  lua_pop(L, 1);
  if (!text.ok()) lua::raise(L, "register_model: missing required field `" + std::string(key) + "`");
  return std::move(text).value();
}

// Not finite gives 1; otherwise 0.01..64, at single precision.
float model_scale(std::optional<double> written) {
  // The finite check must come before the clamp, which would turn NaN into 0.01 and infinity into
  // 64. Finite values go to the nearest bound: 0 and -3 give 0.01, and 100 gives 64.
  if (!written) return 1.0f;
  auto scale = static_cast<float>(*written);
  if (!std::isfinite(scale)) return 1.0f;
  return std::min(64.0f, std::max(0.01f, scale));
}

// Writes the fields that a repeated registration may change; `id` and `mod_id` are left to the
// caller. `entry` must be an absolute index, because a value is pushed before each store.
void set_entry_fields(lua_State* L, int entry, const std::string& file, float scale,
                      const std::optional<std::string>& texture) {
  lua_pushlstring(L, file.data(), file.size());
  lua_setfield(L, entry, "file");
  lua_pushnumber(L, static_cast<lua_Number>(scale));
  lua_setfield(L, entry, "scale");
  if (texture) {
    lua_pushlstring(L, texture->data(), texture->size());
  } else {
    // Storing nil removes the texture of an earlier registration, so a repeat without one doesn't
    // inherit it.
    lua_pushnil(L);
  }
  lua_setfield(L, entry, "texture");
}

}  // namespace

void register_model(lua_State* L, std::string_view mod_id, int table) {
  // Made absolute because the pushes below would shift a negative index. `top` is kept so that
  // both ways out can drop everything pushed since.
  const int spec = lua_absindex(L, table);
  const int top = lua_gettop(L);
  check_registration_open(L, mod_id);
  if (auto unknown = first_unknown_field(L, spec, kModelFields)) {
    lua::raise(L, "register_model: unknown field `" + *unknown + "`");
  }
  const std::string id = check_namespaced_id(L, mod_id, required_text(L, spec, "id"));
  const std::string file = required_text(L, spec, "file");
  const float scale = model_scale(opt_number_field(L, spec, "scale", kCaller));
  std::optional<std::string> texture = opt_string_field(L, spec, "texture", kCaller);
  if (texture) {
    if (auto checked = mod_file_path(kCaller, *texture); !checked.ok()) lua::raise(L, checked.error().message());
    if (!is_sent_kind(*texture)) {
      lua::raise(L, "register_model: `texture` is an image file beside your mod, got `" + *texture +
                        "`. The client decodes PNG.");
    }
  }

  const int models = push_registry_table(L, kModelsKey);
  const auto count = static_cast<lua_Integer>(lua_rawlen(L, models));
  // Looks for the id among the filed entries, comparing the checked id and not the text in the
  // spec. A match keeps its position and `mod_id`. An entry that doesn't match is popped before
  // the next is fetched, so the stack doesn't grow with the table.
  for (lua_Integer i = 1; i <= count; ++i) {
    if (lua_rawgeti(L, models, i) == LUA_TTABLE) {
      const int entry = lua_gettop(L);
      lua_getfield(L, entry, "id");
      auto filed = lua::to_string(L, -1);
      lua_pop(L, 1);
      if (filed.ok() && *filed == id) {
        set_entry_fields(L, entry, file, scale, texture);
        lua_settop(L, top);
        return;
      }
    }
    lua_pop(L, 1);
  }
  // Tested only after the search, so a model already filed can still be replaced when the table is
  // full.
  if (static_cast<size_t>(count) >= kModelLimit) {
    lua::raise(L, "register_model: a server may push at most " + std::to_string(kModelLimit) + " models");
  }
  // Room for the five fields: id, mod_id, file, scale and texture.
  lua_createtable(L, 0, 5);
  const int entry = lua_gettop(L);
  lua_pushlstring(L, id.data(), id.size());
  lua_setfield(L, entry, "id");
  lua_pushlstring(L, mod_id.data(), mod_id.size());
  lua_setfield(L, entry, "mod_id");
  set_entry_fields(L, entry, file, scale, texture);
  lua::append(L, models);
  lua_settop(L, top);
}

void install_model_api(lua_State* L, const std::string& mod_id, int game) {
  // Pushing the function moves the top of the stack, so a relative index would no longer point at
  // the `game` table when the field is set.
  game = lua_absindex(L, game);
  // The closure holds its own copy of `mod_id`, since Lua calls it long after the reference passed
  // in here may be gone.
  lua::push_function(L, [mod_id](lua_State* L) {
    lua::check_table(L, 1);
    register_model(L, mod_id, 1);
    return 0;
  });
  lua_setfield(L, game, "register_model");
}

}  // namespace varnok::script
