#include "core/script/sandbox.h"

#include <array>
#include <string_view>

#include "core/log.h"
#include "core/script/budget.h"
#include "core/script/mod_files.h"
#include "core/script/registry.h"
#include "core/script/script_error.h"

namespace varnok::script {

namespace {

// The registry slot of the catchers made once per state.
const char kCatchers = 0;

constexpr std::array<std::string_view, 6> kExcludedGlobals = {"os", "io", "ffi", "dofile", "package", "loadfile"};
constexpr std::array<const char*, 5> kCopiedLibraries = {"string", "table", "math", "utf8", "coroutine"};

bool is_memory_error(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TSTRING) return false;
  size_t length = 0;
  const char* text = lua_tolstring(L, idx, &length);
  return std::string_view(text, length) == kOutOfMemoryText;
}

// After pcall, xpcall or coroutine.resume answered: a failure is handed on
// when the entry is over its budget or memory ran out, so that neither can be
// caught and ignored. Everything else comes back as the original answered.
int finish_catching(lua_State* L, int, lua_KContext) {
  if (lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
    if (budget_exhausted(L)) {
      lua_pushlstring(L, kBudgetExceededText.data(), kBudgetExceededText.size());
      return lua_error(L);
    }
    if (lua_gettop(L) >= 2 && is_memory_error(L, 2)) {
      lua_pushvalue(L, 2);
      return lua_error(L);
    }
  }
  return lua_gettop(L);
}

// The original catcher is upvalue 1; calling it with a continuation keeps
// yields inside the protected function working.
int catching(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &finish_catching);
  return finish_catching(L, LUA_OK, 0);
}

int catching_resume(lua_State* L) {
  // A coroutine counts against the budget like the code that resumes it.
  if (lua_State* co = lua_tothread(L, 1); co != nullptr && lua::State::of(L).budget != nullptr &&
                                          lua_gethook(co) != &budget_hook) {
    lua_sethook(co, &budget_hook, LUA_MASKCOUNT, kBudgetStep);
  }
  return catching(L);
}

void push_catcher(lua_State* L, lua_CFunction catcher, const char* global, const char* field) {
  lua_getglobal(L, global);
  if (field != nullptr) {
    lua_getfield(L, -1, field);
    lua_remove(L, -2);
  }
  lua_pushcclosure(L, catcher, 1);
}

int sandbox_load(lua_State* L) {
  std::string_view chunk = lua::check_string(L, 1);
  if (!chunk.empty() && chunk.front() == '\x1b') lua::raise(L, "load: binary chunks are not permitted");
  const char* name = "=(load)";
  if (!lua_isnoneornil(L, 2)) name = lua::check_string(L, 2).data();
  if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name, "t") != LUA_OK) return lua_error(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_setupvalue(L, -2, 1);  // the chunk's _ENV
  return 1;
}

std::string require_error(std::string_view name, std::string_view what) {
  return "require(\"" + std::string(name) + "\"): " + std::string(what);
}

int run_require(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir) {
  std::string name(lua::check_string(L, 1));
  std::string outside = require_error(name, "mod `" + mod_id + "` may only require files inside its own directory");
  if (name.find('\0') != std::string::npos) lua::raise(L, outside);
  std::string relative = name;
  for (char& c : relative) {
    if (c == '.') c = '/';
  }
  relative += ".lua";
  auto path = resolve_inside(dir, relative);
  if (!path) lua::raise(L, outside);
  {
    auto source = read_regular_file(*path);
    if (!source.ok()) lua::raise(L, require_error(name, source.error().message()));
    std::string chunk_name = "@";
    chunk_name += path->native();
    // A file that is one expression (a table constructor, say) is its value.
    std::string expression = "return ";
    expression += *source;
    if (luaL_loadbufferx(L, expression.data(), expression.size(), chunk_name.c_str(), "t") != LUA_OK) {
      lua_pop(L, 1);
      if (luaL_loadbufferx(L, source->data(), source->size(), chunk_name.c_str(), "t") != LUA_OK) {
        return lua_error(L);
      }
    }
  }
  lua_pushvalue(L, lua::captured(1));
  lua_setupvalue(L, -2, 1);
  lua_call(L, 0, 1);
  return 1;
}

void copy_table(lua_State* L, int source) {
  source = lua_absindex(L, source);
  lua_createtable(L, 0, 0);
  lua_pushnil(L);
  while (lua_next(L, source) != 0) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
}

}  // namespace

void prepare_sandbox(lua_State* L) {
  lua_createtable(L, 0, 3);
  push_catcher(L, &catching, "pcall", nullptr);
  lua_setfield(L, -2, "pcall");
  push_catcher(L, &catching, "xpcall", nullptr);
  lua_setfield(L, -2, "xpcall");
  push_catcher(L, &catching_resume, "coroutine", "resume");
  lua_setfield(L, -2, "resume");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kCatchers);

  // Strings share one metatable whose __index is the state's own string
  // table: no mod may reach either.
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    lua_pushliteral(L, "the string metatable is protected");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void set_catchers(lua_State* L, int env) {
  env = lua_absindex(L, env);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCatchers);
  lua_getfield(L, -1, "pcall");
  lua_setfield(L, env, "pcall");
  lua_getfield(L, -1, "xpcall");
  lua_setfield(L, env, "xpcall");
  if (lua_getfield(L, env, "coroutine") == LUA_TTABLE) {
    lua_getfield(L, -2, "resume");
    lua_setfield(L, -2, "resume");
  }
  lua_pop(L, 2);
}

void push_environment(lua_State* L, const std::string& mod_id, const std::filesystem::path& dir) {
  lua_createtable(L, 0, 48);
  int env = lua_gettop(L);

  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    bool excluded = false;
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      for (std::string_view name : kExcludedGlobals) excluded = excluded || name == std::string_view(key, length);
    }
    if (excluded) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, env);
  }
  lua_pop(L, 1);

  // A mod that rewrites string.format rewrites its own copy only.
  for (const char* library : kCopiedLibraries) {
    if (lua_getfield(L, env, library) == LUA_TTABLE) {
      copy_table(L, -1);
      lua_setfield(L, env, library);
    }
    lua_pop(L, 1);
  }

  set_catchers(L, env);

  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");
  lua_pushvalue(L, env);
  lua_pushcclosure(L, &sandbox_load, 1);
  lua_setfield(L, env, "load");
  lua_pushnil(L);
  lua_setfield(L, env, "loadstring");
  lua_pushvalue(L, env);
  lua::push_function(
      L, [mod_id, dir](lua_State* L) { return run_require(L, mod_id, dir); }, 1);
  lua_setfield(L, env, "require");
  // Lua's own print writes to standard output piece by piece, past the log.
  push_print_function(L, mod_id);
  lua_setfield(L, env, "print");
}

void push_log_function(lua_State* L, const std::string& mod_id) {
  lua::push_function(L, [mod_id](lua_State* L) {
    std::string_view text = lua::check_string(L, 1);
    log::info(kLogTarget, text, {{"mod_id", mod_id}});
    return 0;
  });
}

void push_print_function(lua_State* L, const std::string& mod_id) {
  lua::push_function(L, [mod_id](lua_State* L) {
    const int count = lua_gettop(L);
    std::string line;
    for (int i = 1; i <= count; ++i) {
      if (i > 1) line += '\t';
      size_t length = 0;
      const char* text = luaL_tolstring(L, i, &length);
      line.append(text, length);
      lua_pop(L, 1);
    }
    log::info(kLogTarget, line, {{"mod_id", mod_id}});
    return 0;
  });
}

}  // namespace varnok::script
