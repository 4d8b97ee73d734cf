/*
 * Drives the registration functions as a mod would, from Lua code run in a new VM, then compares
 * error texts or reads back the registry values that were filed. `error_of` and `registry` turn
 * both kinds of result into plain strings, so most expectations are one comparison. Later tests
 * close the registration window and look at what is refused, what is warned of and which sky entry
 * is picked. Where a test needs blocks or skies, it writes them into the registry tables directly.
 */
#include "core/script/hooks.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/registration_window.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval;
using testing::eval_ok;
using testing::load;
using testing::new_vm;

// Success comes back as "no error", so a case that should have been refused fails with a readable
// difference.
std::string error_of(ModVm& vm, const std::string& mod, std::string_view code) {
  auto result = eval(vm, mod, code);
  if (result.ok()) return "no error";
  return result.error().message;
}

// A named registry value as text: a sequence as "a,b", a function as "function".
std::string registry(ModVm& vm, const char* key) {
  // Filled by reference from inside the protected call. A value that is neither a table nor a
  // function gives its type name, so a key nobody filed reads "nil".
  std::string out;
  EXPECT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                int type = lua::get_named(L, key);
                if (type == LUA_TTABLE) {
                  for (lua_Integer i = 1; lua_rawgeti(L, -1, i) != LUA_TNIL; ++i) {
                    // The comma goes before each entry but the first, so a list of one reads "m"
                    // with nothing around it.
                    out += (i > 1 ? "," : "") + lua::error_text(L, -1);
                    lua_pop(L, 1);
                  }
                } else if (type == LUA_TFUNCTION) {
                  out = "function";
                } else {
                  out = std::string(lua::type_name(L, -1));
                }
              }).ok());
  return out;
}

// Load order shows in "alpha,beta". The explicit nil that `beta` passes as options to
// `register_on_punch` counts as none, although that hook takes no options.
TEST(HookRegistration, FilesTheCallbackAndListsModsInLoadOrder) {
  ModVm vm = new_vm();
  load(vm, "alpha", "game.register_on_chat(function() end)");
  load(vm, "beta", "game.register_on_chat(function() end) game.register_on_punch(function() end, nil)");
  EXPECT_EQ(registry(vm, "varnok.chatters"), "alpha,beta");
  EXPECT_EQ(registry(vm, "varnok.punchers"), "beta");
  EXPECT_EQ(registry(vm, "varnok.on_chat.alpha"), "function");
  EXPECT_EQ(registry(vm, "varnok.on_punch.beta"), "function");
}

// The texts are compared whole, since mod authors read them. Some rows are there for their edges:
// 70000 does not fit a 16-bit material, 1.0 is refused for being a float although its value is
// whole, and an empty options table is still an options table.
TEST(HookRegistration, RefusesWhatTheRulesRefuse) {
  struct Case {
    std::string_view code;
    std::string_view error;
  };
  const Case cases[] = {
      {"game.register_on_chat(f) game.register_on_chat(f)",
       "mod `m` already registered `on_chat`. One callback per hook per mod — combine them into one function."},
      {"game.register_on_punch(f, {})", "mod `m`: `register_on_punch` takes no options"},
      {"game.register_on_place(f, {})", "mod `m`: `register_on_place` takes no options"},
      {"game.register_on_use(f, {anywhere = true, materials = {'lamp'}})",
       "mod `m`: `anywhere` is for the handler with no `materials` — a listed `on_use` is asked only at its blocks, "
       "never at nothing"},
      {"game.register_on_use(f, {materials = {}})",
       "mod `m`: `materials` names no blocks; leave it out to hear every use"},
      {"game.register_on_use(f, {materials = {1}})", "mod `m`: every entry of `materials` is a block id string"},
      {"game.register_on_use(f, {materials = 'lamp'})", "mod `m`: `materials` is a list of block ids, not string"},
      {"game.register_on_use(f, {anywhere = 1})", "mod `m`: `anywhere` is true or false, not integer"},
      {"game.register_on_use(f, {[1] = true})", "mod `m`: `register_on_use` has no option of type integer"},
      {"game.register_on_use(f, {everywhere = true})", "mod `m`: `register_on_use` has no option `everywhere`"},
      {"game.register_on_use(f) game.register_on_use(f, {anywhere = true})",
       "mod `m` already registered an unlisted `on_use` (one with no `materials`). `on_use` may be registered twice — "
       "once with `materials`, once without — and no more; combine your unlisted handlers into the one call."},
      {"game.register_on_use(f, {materials = {'a'}}) game.register_on_use(f, {materials = {'b'}})",
       "mod `m` already registered a listed `on_use` (one with `materials`). `on_use` may be registered twice — once "
       "with `materials`, once without — and no more; combine your listed handlers into the one call."},
      {"game.register_chunk_tint(f) game.register_chunk_tint(f)", "mod `m`: one register_chunk_tint per mod"},
      {"game.register_chunk_fog(f) game.register_chunk_fog(f)", "mod `m`: one register_chunk_fog per mod"},
      {"game.register_random_tick(3, f) game.register_random_tick(3, f)",
       "mod `m`: a random tick is already registered for that material; one handler per material"},
      {"game.register_random_tick(70000, f)", "material id 70000 is out of range"},
      {"game.register_random_tick('m:stone', f)", "no block registered with id `m:stone`"},
      {"game.register_random_tick(1.0, f)", "material must be a block id or a numeric material, got number"},
      {"game.register_on_chat(42)", "bad argument #1: error converting Lua integer to function"},
      {"game.register_on_dig_complete()", "bad argument #1: error converting Lua nil to function"},
      {"game.register_on_chat(f, 'options')", "bad argument #2: error converting Lua string to table"},
      {"game.register_on_tick(1.5)", "bad argument #1: error converting Lua number to function"},
      {"game.register_random_tick(3)", "bad argument #2: error converting Lua nil to function"},
  };
  for (const Case& c : cases) {
    // A VM for each row, because a registration that succeeded in one row would turn up as a
    // repeat in the next. `f` is a global set by the load, which the row's code then finds.
    ModVm vm = new_vm();
    load(vm, "m", "f = function() end");
    EXPECT_EQ(error_of(vm, "m", c.code), c.error) << c.code;
  }
}

// Both forms of `on_use` from one mod stand side by side. The unlisted one enters "varnok.users"
// and, for `anywhere`, "varnok.users_anywhere"; the listed one enters only "varnok.users_scoped",
// which is why "varnok.users" reads "m" and not "m,m". The bare 'lamp' gains the mod's prefix and
// 'other:torch' keeps its own.
TEST(HookRegistration, OnUseTakesOneUnlistedAndOneListedHandler) {
  ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_on_use(function() end, {anywhere = true})
    game.register_on_use(function() end, {materials = {'lamp', 'other:torch'}})
  )");
  EXPECT_EQ(registry(vm, "varnok.users"), "m");
  EXPECT_EQ(registry(vm, "varnok.users_anywhere"), "m");
  EXPECT_EQ(registry(vm, "varnok.users_scoped"), "m");
  EXPECT_EQ(registry(vm, "varnok.on_use.m"), "function");
  EXPECT_EQ(registry(vm, "varnok.on_use.scoped.m"), "function");
  EXPECT_EQ(registry(vm, "varnok.use_materials.m"), "m:lamp,other:torch");
}

// Each hook is registered twice with functions that answer 1 and 2, so calling what is filed tells
// which one stayed.
TEST(HookRegistration, ReplacingRegistrationsListTheModOnce) {
  ModVm vm = new_vm();
  load(vm, "m", R"(
    for _, name in ipairs({'register_on_generate', 'register_on_tick', 'register_on_world_init',
                           'register_on_entity_step'}) do
      game[name](function() return 1 end)
      game[name](function() return 2 end)
    end
  )");
  struct Case {
    const char* list;
    const char* key;
  };
  const Case cases[] = {
      {"varnok.generators", "varnok.on_generate.m"},
      {"varnok.tickers", "varnok.on_tick.m"},
      {"varnok.world_init", "varnok.on_world_init.m"},
      {"varnok.entity_steppers", "varnok.on_entity_step.m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry(vm, c.list), "m") << c.list;
    std::string answer;
    ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                  lua::get_named(L, c.key);
                  // A failed assertion in the lambda leaves only the lambda. `answer` then stays
                  // empty, and the comparison after it fails as well.
                  ASSERT_TRUE(lua::pcall(L, 0, 1).ok());
                  answer = lua::error_text(L, -1);
                }).ok());
    // "2" is the answer of the later callback; "1" would mean that the second call had been
    // ignored.
    EXPECT_EQ(answer, "2") << c.key;
  }
}

TEST(HookRegistration, RandomTicksAreFiledByMaterial) {
  ModVm vm = new_vm();
  // The block has to be in the table before the mod loads, because the name is resolved to its
  // material during the registration call.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.blocks");
                lua_pushinteger(L, 7);
                lua_setfield(L, -2, "m:grass");
              }).ok());
  // One handler is given by name and one by number. Material 9 has no block behind it and is
  // accepted all the same.
  load(vm, "m", "game.register_random_tick('m:grass', function() end) game.register_random_tick(9, function() end)");
  std::string owners;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, "varnok.random_tick_owners");
                // Each read pushes a value, so the owners table is at -1 for the first and at -2
                // for the second. Afterwards the owner of 7 is at -2 and the owner of 9 at -1.
                lua_rawgeti(L, -1, 7);
                lua_rawgeti(L, -2, 9);
                owners = lua::error_text(L, -2) + "," + lua::error_text(L, -1);
                lua::get_named(L, "varnok.random_ticks");
                EXPECT_EQ(lua_rawgeti(L, -1, 7), LUA_TFUNCTION);
              }).ok());
  EXPECT_EQ(owners, "m,m");
}

// Goes through whatever `game` holds under a `register_` name, so a function added later is
// covered without a change here.
TEST(RegistrationWindow, AfterClosingEveryRegisterFunctionRefuses) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  ASSERT_TRUE(vm.close_registration().ok());
  // Each register function with arguments of the right types.
  std::string refusals = eval_ok(vm, "m", R"(
    local out, count = {}, 0
    for name, fn in pairs(game) do
      if name:sub(1, 9) == 'register_' then
        count = count + 1
        local ok, e
        if name == 'register_random_tick' then ok, e = pcall(fn, 1, print) else ok, e = pcall(fn, print) end
        -- the registrations that take a spec table check its type first
        if tostring(e):find('expected table', 1, true) then ok, e = pcall(fn, {}) end
        if e ~= 'mod `m`: registration is closed' then out[#out + 1] = name .. ': ' .. tostring(e) end
      end
    end
    return (count >= 23 and '' or 'only ' .. count .. ' ') .. table.concat(out, '; ')
  )");
  EXPECT_EQ(refusals, "");
}

// The order of checks, seen from outside: with the window closed, a wrong type is still reported
// as a wrong type. The empty table in the last line has the right type, so the window answers
// before the rule that `on_place` takes no options is reached.
TEST(RegistrationWindow, ArgumentTypesAreCheckedBeforeTheWindow) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  ASSERT_TRUE(vm.close_registration().ok());
  EXPECT_EQ(error_of(vm, "m", "game.register_on_dig_complete()"),
            "bad argument #1: error converting Lua nil to function");
  EXPECT_EQ(error_of(vm, "m", "game.register_on_place(print, 5)"),
            "bad argument #2: error converting Lua integer to table");
  EXPECT_EQ(error_of(vm, "m", "game.register_on_place(print, {})"), "mod `m`: registration is closed");
}

TEST(RegistrationWindow, ClosingWarnsOfListedBlocksNobodyRegistered) {
  ModVm vm = new_vm();
  // Two blocks are planted and the mod lists three, so `gone:block` is the one left without a
  // material.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.blocks");
                lua_pushinteger(L, 2);
                lua_setfield(L, -2, "m:lamp");
                lua_pushinteger(L, 3);
                lua_setfield(L, -2, "m:torch_item");
              }).ok());
  load(vm, "m", "game.register_on_use(function() end, {materials = {'lamp', 'torch_item', 'gone:block'}})");
  // Made before the window closes, since the warning is expected from that call.
  log::Capture capture;
  ASSERT_TRUE(vm.close_registration().ok());
  auto warnings = capture.with_message(
      "`register_on_use` lists a block nobody registered; that entry is never asked");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("mod_id"), "m");
  EXPECT_EQ(warnings[0].field("block"), "gone:block");
  // An unknown block brings a warning and no change: the list still has all three ids, and the
  // block map still has the two that were planted.
  EXPECT_EQ(registry(vm, "varnok.use_materials.m"), "m:lamp,m:torch_item,gone:block");
  EXPECT_EQ(block_id_map(vm).size(), 2u);
}

// Without a domain, `alpha` wins by id; once it is a reference mod, `beta` does; when both are,
// the choice falls back to the lowest id, `alpha`. That last case also shows that the `moon` sky
// of `zeta`, an ordinary mod, does not count when no domain is asked for. A domain without a sky
// of its own, `mars`, gets none.
TEST(RegistrationWindow, SkiesGoToOrdinaryModsFirstThenTheLowestId) {
  struct Case {
    std::set<std::string> reference;
    std::optional<std::string_view> domain;
    std::optional<std::string_view> chosen;
  };
  const Case cases[] = {
      {{}, std::nullopt, "alpha"},
      {{"alpha"}, std::nullopt, "beta"},
      {{"alpha", "beta"}, std::nullopt, "alpha"},
      {{}, "moon", "zeta"},
      {{}, "mars", std::nullopt},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                  ASSERT_TRUE(lua::load_text(L, R"(
                    local skies = ...
                    skies['beta|'] = {mod_id = 'beta'}
                    skies['alpha|'] = {mod_id = 'alpha'}
                    skies['zeta|moon'] = {mod_id = 'zeta', domain = 'moon'}
                    skies['nameless|'] = {}
                  )",
                                             "=skies")
                                  .ok());
                  // The table is pushed above the loaded chunk and passed as its one argument,
                  // which the chunk receives as `...`. The entry without a `mod_id` is there to be
                  // passed over.
                  lua::get_named(L, "varnok.skies");
                  ASSERT_TRUE(lua::pcall(L, 1, 0).ok());
                }).ok());
    vm.reference_mods() = c.reference;
    auto chosen = choose_sky_entry(vm, c.domain);
    // Fatal, so the values are compared only when both sides agree that there is one.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->mod_id, *c.chosen);
    }
  }
}

}  // namespace
}  // namespace varnok::script
