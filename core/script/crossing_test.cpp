/*
 * Runs small scripts as one mod that reads another's exports, and compares what arrives with what
 * the owner holds. Where exporter_vm makes the VM, `a` is the owner and `b` reads through its
 * global `p`; the third-mod test builds its own chain, in which `b` passes the values of `a` on to
 * `c`. The later tests look behind the scripts, at the registry table: they count its records
 * after a collection, and put broken contents there by hand to see them replaced or refused.
 */
#include "core/script/crossing.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/collate.h"
#include "core/script/exports_test_support.h"

namespace varnok::script {
namespace {

using testing::declare_deps;
using testing::eval;
using testing::eval_ok;
using testing::exporter_vm;
using testing::load;
using testing::new_vm;

// A host object of the kind densities and maps are: userdata to scripts.
struct Handle {
  static constexpr const char* kLuaName = "Handle";
  int id = 0;
};

// The number of records in "varnok.crossed" (-1: there is no such table).
int crossed_count(ModVm& vm) {
  // Stays -1 when the lambda returns early, so a missing table can be told from an empty one,
  // which gives 0.
  int count = -1;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                if (lua::get_named(L, kCrossedKey) != LUA_TTABLE) return;
                count = 0;
                lua_pushnil(L);
                while (lua_next(L, -2) != 0) {
                  ++count;
                  // Drops only the value: lua_next needs the key left on top to find the next
                  // record.
                  lua_pop(L, 1);
                }
              }).ok());
  return count;
}

TEST(Crossing, ValuesThatAreNotTablesOrFunctionsCrossUnchanged) {
  ModVm vm = exporter_vm();
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                // The handle goes straight into the entry for `a` in the registry's exports table,
                // because a write through the proxy `p` would be refused.
                lua::get_named(L, kExportsKey);
                lua_getfield(L, -1, "a");
                lua::push_object<Handle>(L, Handle{7});
                lua_setfield(L, -2, "handle");
              }).ok());
  struct Case {
    std::string_view code;
    std::string_view answer;
  };
  const Case cases[] = {
      {"return p.is_handle(p.handle)", "true"},
      {"return rawequal(p.handle, p.handle)", "true"},
      {"return p.is_co(p.co)", "true"},
      {"return math.type(p.speed)", "integer"},
      {"local a, b, c, d, e = p.echo('text', 1.5, false, nil, 2) "
       "return table.concat({a, tostring(b), tostring(c), tostring(d), tostring(e)}, ' ')",
       "text 1.5 false nil 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "b", c.code), c.answer) << c.code;
}

TEST(Crossing, EveryCrossingMakesANewProxyOrWrapper) {
  ModVm vm = exporter_vm();
  // `or` gives false only if both comparisons do, so neither `==` nor raw identity may find the
  // two reads of p.nested equal.
  EXPECT_EQ(eval_ok(vm, "b", "return p.nested == p.nested or rawequal(p.nested, p.nested)"), "false");
  EXPECT_EQ(eval_ok(vm, "b", "return p.boost == p.boost"), "false");
  EXPECT_EQ(eval_ok(vm, "b", "return game.exports('a') == p"), "false");
}

TEST(Crossing, AValueThatComesBackToItsOwnerIsTheOwnersOwnAgain) {
  ModVm vm = exporter_vm();
  struct Case {
    std::string_view code;
    std::string_view answer;
  };
  // An argument travels from `b` to `a` and a result from `a` to `b`, and each direction unwraps
  // on its own. In the last case p.echo(mine) reaches `a` as a proxy owned by `b` and returns as
  // the raw table; were it still a proxy, the write of x would raise.
  const Case cases[] = {
      {"return p.is_own(p)", "true"},
      {"return p.is_own(p.self.self)", "true"},
      {"return p.is_nested(p.nested)", "true"},
      {"return p.is_boost(p.boost)", "true"},
      // b's callback gets a proxy of a's table and hands it back: a sees its own.
      {"local seen return tostring(p.call_back(function(x) seen = getmetatable(x) return x end)) .. ' ' .. seen",
       "true exports are read-only"},
      // b's own values, sent through a and back, are b's own again.
      {"local mine = setmetatable({}, {}) return rawequal(p.echo(mine), mine)", "true"},
      {"local f = function() end return rawequal(p.echo(f), f)", "true"},
      {"local mine = {} p.echo(mine).x = 1 return mine.x", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_ok(vm, "b", c.code), c.answer) << c.code;
}

TEST(Crossing, AThirdModGetsAFreshViewInTheTrueOwnersName) {
  ModVm vm = new_vm();
  // `c` declares only `b`, so the values of `a` reach it solely through what `b` exports.
  declare_deps(vm, "b", {"a"});
  declare_deps(vm, "c", {"b"});
  load(vm, "a", testing::kExporterSource);
  load(vm, "b", R"(
    p = game.exports('a')
    game.export({a_nested = p.nested, a_boost = p.boost, a_fail = p.fail, a_spin = p.spin, a_whole = p})
  )");
  load(vm, "c", "q = game.exports('b')");
  EXPECT_EQ(eval_ok(vm, "c", "return q.a_nested.x .. ' ' .. q.a_boost(5) .. ' ' .. q.a_whole.speed"), "1 10 3");
  // The two refusals tell the owners apart: q.a_nested is a table of `a` that `b` handed on, so
  // the message names `a`, while q itself is the exports table of `b`.
  auto write = eval(vm, "c", "q.a_nested.x = 2");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message, "the exports of `a` are read-only (writing String(\"x\"))");
  auto outer = eval(vm, "c", "q.a_nested = 2");
  ASSERT_FALSE(outer.ok());
  EXPECT_EQ(outer.error().message, "the exports of `b` are read-only (writing String(\"a_nested\"))");

  // An error through the handed-on wrapper reaches c, who called it; an
  // overrun in it is a's, and c is the caller.
  log::Capture capture;
  EXPECT_EQ(eval_ok(vm, "c", "local ok, err = pcall(q.a_fail) return err"), "a/init.lua:9: boom");
  EXPECT_TRUE(vm.disabled_mods()->entries().empty());
  ASSERT_FALSE(eval(vm, "c", "q.a_spin()").ok());
  auto logged = capture.with_message("disabling mod after a failure in a function it exported");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("mod_id"), "a");
  EXPECT_EQ(logged[0].field("caller"), "c");
  EXPECT_TRUE(vm.disabled_mods()->contains("a"));
  // `b` only passed the wrapper along, so the overrun must not count against it.
  EXPECT_FALSE(vm.disabled_mods()->contains("b"));
}

TEST(Crossing, RecordsLastAsLongAsTheirProxiesAndWrappers) {
  ModVm vm = exporter_vm();
  // Each read makes a proxy or wrapper with its own record, and the locals holding them are gone
  // once the chunk returns.
  eval_ok(vm, "b", "local n, f, t = p.nested, p.boost, p.list");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) { lua_gc(L, LUA_GCCOLLECT); }).ok());
  // Only b's global `p` is still reachable.
  EXPECT_EQ(crossed_count(vm), 1);
  EXPECT_EQ(eval_ok(vm, "b", "return p.speed"), "3");
}

TEST(Crossing, AnUnreadableRegistryIsReplacedAndAMalformedRecordRaises) {
  ModVm vm = new_vm();
  EXPECT_EQ(crossed_count(vm), -1);  // made on first use
  DisabledModsHandle disabled = vm.disabled_mods();
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                // A number under the key stands for an unreadable registry: unwrap_crossed must
                // answer nullopt, and wrap_export must put a table in its place.
                lua_pushinteger(L, 5);
                lua::set_named(L, kCrossedKey);
                lua_newtable(L);
                int raw = lua_gettop(L);
                EXPECT_FALSE(unwrap_crossed(L, raw).has_value());
                wrap_export(L, raw, "a", "b", disabled);
                auto owner = unwrap_crossed(L, -1);
                ASSERT_EQ(owner, "a");
                // On success unwrap_crossed leaves the raw value on top, so index -1 has to be the
                // very table made above.
                EXPECT_TRUE(lua_rawequal(L, -1, raw));
                ASSERT_EQ(lua::get_named(L, kCrossedKey), LUA_TTABLE);
                ASSERT_TRUE(lua_getmetatable(L, -1));
                lua_getfield(L, -1, "__mode");
                EXPECT_STREQ(lua_tostring(L, -1), engine_weak_keys_mode());
              }).ok());
  EXPECT_EQ(crossed_count(vm), 1);

  auto malformed = lua::protect(vm.lua(), [&](lua_State* L) {
    lua::get_named(L, kCrossedKey);
    lua_newtable(L);
    int key = lua_gettop(L);
    lua_pushvalue(L, key);
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, 5);
    lua_setfield(L, -2, "owner");
    // The stack holds the crossing table, the key, its copy and the record, which puts the table
    // at -4. The set takes the upper two and leaves the key for wrap_export.
    lua_rawset(L, -4);
    wrap_export(L, key, "a", "b", disabled);
  });
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().message, "a crossing record is malformed: its owner is not a string");
}

}  // namespace
}  // namespace varnok::script
