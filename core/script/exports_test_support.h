// Shared by the exports and crossing tests: declared dependencies, and a VM in
// which mod `a` exports a table that b (and c, through b) can reach.
#pragma once

#include <initializer_list>
#include <string>

#include "core/script/exports.h"
#include "core/script/test_support.h"

namespace varnok::script::testing {

// Files `deps` as the declared dependencies of `mod` in "varnok.deps", as the
// mod-set loader does before the mod's init.lua runs.
inline void declare_deps(ModVm& vm, const std::string& mod, std::initializer_list<const char*> deps) {
  auto filed = lua::protect(vm.lua(), [&](lua_State* L) {
    if (lua::get_named(L, kDepsKey) != LUA_TTABLE) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushvalue(L, -1);
      lua::set_named(L, kDepsKey);
    }
    lua_newtable(L);
    for (const char* dep : deps) {
      lua_pushboolean(L, true);
      lua_setfield(L, -2, dep);
    }
    lua_setfield(L, -2, mod.c_str());
  });
  if (!filed.ok()) ADD_FAILURE() << filed.error().display();
}

// a exports `t`; b declares a and keeps a's exports as the global `p`.
inline constexpr const char* kExporterSource = R"(
  local t = {speed = 3, nested = {x = 1}, list = {10, 20, 30}, calls = 0, live = {one = 1}}
  t.lenny = setmetatable({1, 2, 3}, {__len = function() return 99 end})
  t.inherit = setmetatable({}, {__index = {hidden = 7}})
  t.co = coroutine.create(function() end)
  t.self = t
  t.log = game.log
  function t.boost(n) return n * 2, {doubled = true} end
  function t.fail() t.calls = t.calls + 1; error('boom') end
  function t.spin() while true do end end
  function t.hog() local s = string.rep('x', 2^20) local t = s..s..s..s..s..s..s..s..s..s..s..s..s..s..s..s local u = t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t..t return #u end
  function t.add(k, v) t.live[k] = v end
  function t.echo(...) return ... end
  function t.try_write(tbl) local ok, err = pcall(function() tbl.x = 1 end) return err end
  function t.is_own(v) return rawequal(v, t) end
  function t.is_nested(v) return rawequal(v, t.nested) end
  function t.is_boost(f) return rawequal(f, t.boost) end
  function t.is_co(v) return rawequal(v, t.co) end
  function t.is_handle(v) return rawequal(v, t.handle) end
  function t.call_back(cb) local back = cb(t) return rawequal(back, t) end
  game.export(t)
)";

inline ModVm exporter_vm(uint32_t budget = 1'000'000) {
  ModVm vm = new_vm(budget);
  declare_deps(vm, "b", {"a"});
  declare_deps(vm, "c", {"b"});
  load(vm, "a", kExporterSource);
  load(vm, "b", "p = game.exports('a')");
  return vm;
}

}  // namespace varnok::script::testing
