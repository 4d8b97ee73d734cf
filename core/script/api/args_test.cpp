/*
 * Checks the argument readers by what a caller gets back: a value, or the exact text of the
 * refusal. The id functions are called straight from C++, while the readers that need a Lua state
 * are wrapped as Lua globals by the `Readers` fixture. Each row of those tests is a Lua expression
 * that `eval` runs in a protected call, so a raised error comes back as text and is compared like
 * any other result.
 */
#include "core/script/api/args.h"

#include <gtest/gtest.h>

#include <string>

#include "core/script/ids.h"
#include "core/script/registry.h"

namespace varnok::script {
namespace {

TEST(NamespacedId, FilesUnderTheCallingModsOwnNamespaceOnly) {
  struct Case {
    const char* id;
    const char* result;
  };
  const char* refusal = "may not register into namespace";
  // The namespace ends at the first colon: `my_mod:a:b` belongs to `my_mod`, and `:stone` has an
  // empty namespace, which is refused. The `my_mo` row shows that a mere prefix of the mod's id
  // does not match.
  const Case cases[] = {
      {"stone", "my_mod:stone"},
      {"my_mod:stone", "my_mod:stone"},
      {"my_mod:a:b", "my_mod:a:b"},
      {"other:stone",
       "mod `my_mod` may not register into namespace `other`: a mod owns only its own id as a namespace"},
      {":stone", "mod `my_mod` may not register into namespace ``: a mod owns only its own id as a namespace"},
      {"my_mo:stone",
       "mod `my_mod` may not register into namespace `my_mo`: a mod owns only its own id as a namespace"},
  };
  for (const Case& c : cases) {
    auto id = namespaced_id("my_mod", c.id);
    // Whether a row expects a refusal is read from its expected text, so a new refusal row must
    // contain the `refusal` phrase.
    bool refused = std::string(c.result).find(refusal) != std::string::npos;
    ASSERT_EQ(id.ok(), !refused) << c.id;
    EXPECT_EQ(id.ok() ? *id : id.error().message(), c.result);
  }
  // Qualifying alone does not ask who owns the namespace: another mod's id passes unchanged, and
  // only a bare name gets the prefix.
  EXPECT_EQ(qualified_id("my_mod", "other:stone"), "other:stone");
  EXPECT_EQ(qualified_id("my_mod", "stone"), "my_mod:stone");
}

// A bare Lua state with "varnok.blocks" holding my_mod:stone = 2 and the
// readers as globals: material(v), whole(v), axis(position, name).
class Readers : public ::testing::Test {
 protected:
  Readers() {
    auto made = lua::protect(state_.get(), [](lua_State* L) {
      lua::open_library(L, LUA_GNAME, luaopen_base);
      lua_newtable(L);
      lua_pushinteger(L, 2);
      lua_setfield(L, -2, "my_mod:stone");
      lua::set_named(L, kBlocksKey);
      lua::push_function(L, [](lua_State* L) {
        lua_pushinteger(L, material_arg(L, 1));
        return 1;
      });
      lua_setglobal(L, "material");
      lua::push_function(L, [](lua_State* L) {
        // Answered as decimal text because values from 2^63 up do not fit a Lua integer and would
        // print as negative.
        lua_pushstring(L, std::to_string(whole_number_arg(L, 1, "an entity id")).c_str());
        return 1;
      });
      lua_setglobal(L, "whole");
      lua::push_function(L, [](lua_State* L) {
        lua::check_table(L, 1);
        lua_pushinteger(L, position_axis(L, 1, lua::check_string(L, 2), "create_domain"));
        return 1;
      });
      lua_setglobal(L, "axis");
    });
    EXPECT_TRUE(made.ok());
  }

  // The result of the expression as text, or the message it fails with.
  std::string eval(const std::string& expr) {
    std::string out;
    auto ran = lua::protect(state_.get(), [&](lua_State* L) {
      if (!lua::load_text(L, "return " + expr, "=test").ok()) {
        out = "<syntax>";
        return;
      }
      auto called = lua::pcall(L, 0, 1);
      // Both outcomes are copied into `out`, which outlives the protected call and the Lua stack
      // it used.
      out = called.ok() ? lua::error_text(L, -1) : called.error().message;
    });
    EXPECT_TRUE(ran.ok());
    return out;
  }

  // gtest builds a new fixture for each test, so globals and registry entries do not carry over.
  lua::State state_;
};

TEST_F(Readers, MaterialArgument) {
  struct Case {
    const char* expr;
    const char* result;
  };
  // Only Lua integers count as material numbers, so 3.0 is refused though it is whole. A string is
  // looked up as written, with no namespace added, so `stone` is not found.
  const Case cases[] = {
      {"material(0)", "0"},
      {"material(65535)", "65535"},
      {"material('my_mod:stone')", "2"},
      {"material(65536)", "material id 65536 is out of range"},
      {"material(-1)", "material id -1 is out of range"},
      {"material(3.0)", "material must be a block id or a numeric material, got number"},
      {"material(nil)", "material must be a block id or a numeric material, got nil"},
      {"material({})", "material must be a block id or a numeric material, got table"},
      {"material('stone')", "no block registered with id `stone`"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.result) << c.expr;
}

TEST_F(Readers, WholeNumberArgument) {
  struct Case {
    const char* expr;
    const char* result;
  };
  // The operator `^` gives a float in Lua, so the 2^53, 2^63 and 2^64 rows exercise the float
  // path. -0.0 is not below zero, but it returns from the integer as +0.0 with other bits, hence
  // "whole number" and not "integer".
  const Case cases[] = {
      {"whole(7)", "7"},
      {"whole(-1)", "18446744073709551615"},
      {"whole(-9223372036854775807 - 1)", "9223372036854775808"},
      {"whole(2^53)", "9007199254740992"},
      {"whole(2^63)", "9223372036854775808"},
      {"whole(1.5)", "an entity id must be a whole number, not 1.5"},
      {"whole(-0.0)", "an entity id must be a whole number, not -0"},
      {"whole(2^64)", "an entity id must be an integer, not number"},
      {"whole(-1.0)", "an entity id must be an integer, not number"},
      {"whole(0/0)", "an entity id must be an integer, not number"},
      {"whole(1/0)", "an entity id must be an integer, not number"},
      {"whole('7')", "an entity id must be an integer, not string"},
      {"whole(nil)", "an entity id must be an integer, not nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.result) << c.expr;
}

TEST_F(Readers, PositionAxis) {
  struct Case {
    const char* expr;
    const char* result;
  };
  const Case cases[] = {
      {"axis({x = 4e18}, 'x')", "4000000000000000000"},
      {"axis({x = -4e18}, 'x')", "-4000000000000000000"},
      {"axis({y = -2.5}, 'y')", "-2"},
      {"axis({z = -0.9}, 'z')", "0"},
      {"axis({z = '12.5'}, 'z')", "12"},
      {"axis({x = 4.1e18}, 'x')",
       "create_domain: `position.x` must be a finite number within 4e18 blocks, got 4100000000000000000"},
      {"axis({x = 1/0}, 'x')", "create_domain: `position.x` must be a finite number within 4e18 blocks, got inf"},
      {"axis({x = 0/0}, 'x')", "create_domain: `position.x` must be a finite number within 4e18 blocks, got NaN"},
      {"axis({}, 'y')", "create_domain: `position` needs `y`, a number of blocks in the universe"},
      {"axis({y = {}}, 'y')", "create_domain: `position` needs `y`, a number of blocks in the universe"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expr), c.result) << c.expr;
}

}  // namespace
}  // namespace varnok::script
