/*
 * Drives the block queries from Lua, the way a mod calls them, and compares answers and error
 * texts. Most tests share the blocks that the fixture registers through `game`; the others build
 * their own VM, either by writing the registry tables by hand or by loading two mods in turn.
 * Together they cover translation between ids and materials, reading back a registration, the
 * order of tag lists, and what happens when the index and the id table disagree.
 */
#include "core/script/api/block_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/script/api/api_test_support.h"
#include "core/script/registry.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using ::testing::HasSubstr;
using testing::load;

class BlockQueries : public testing::ModFixture {
 protected:
  // The script leaves its materials in globals that later `run` calls use. `c`, `a` and `b` are
  // registered out of alphabetical order, so a list sorted by name would differ from one sorted by
  // material.
  BlockQueries() {
    run(R"(
      stone = game.register_block{id = 'stone'}
      ore = game.register_block{id = 'ore', hardness = 1.5, tags = {'ore', 'stone'}}
      coin = game.register_item{id = 'coin', name = 'Coin'}
      c = game.register_block{id = 'c', tags = {'odd'}}
      a = game.register_block{id = 'a', tags = {'odd'}}
      b = game.register_block{id = 'b', tags = {'odd'}}
    )");
  }

  // A list result as "a,b,c", or its text when it is no table.
  std::string list(const std::string& expr) {
    return run("local t = " + expr + " if type(t) ~= 'table' then return tostring(t) end return table.concat(t, ',')");
  }
};

TEST_F(BlockQueries, TranslateBetweenIdsAndMaterials) {
  EXPECT_EQ(run("return game.get_block_id('core:ore') == ore"), "true");
  EXPECT_EQ(error_of("return game.get_block_id('ore')"), "no block registered with id `ore`");
  EXPECT_EQ(run("return game.block_of(ore)"), "core:ore");
  EXPECT_EQ(run("return game.block_of(coin)"), "core:coin");
  // 0 and 65535 are valid material numbers that no block here holds, so they give nil; 70000 does
  // not fit 16 bits and is an error instead.
  EXPECT_EQ(run("return game.block_of(0)"), "nil");
  EXPECT_EQ(run("return game.block_of(65535)"), "nil");
  EXPECT_THAT(error_of("return game.block_of(70000)"), HasSubstr("bad argument #1"));
  EXPECT_THAT(error_of("return game.block_of(70000)"), HasSubstr("is not an unsigned 16-bit integer"));
  EXPECT_THAT(error_of("return game.block_of('core:ore')"),
              HasSubstr("expected an unsigned 16-bit integer, got string"));
}

TEST_F(BlockQueries, ReadBackWhatTheRegistrationSaid) {
  EXPECT_EQ(run("return game.hardness(ore)"), "1.5");
  EXPECT_EQ(run("return game.hardness(stone)"), "0.75");
  // An item is found by its material too, but gave no hardness, so it gets the default that
  // `stone` gets; only an unknown material gives nil.
  EXPECT_EQ(run("return game.hardness(coin)"), "0.75");
  EXPECT_EQ(run("return game.hardness(999)"), "nil");
  EXPECT_THAT(error_of("return game.hardness(-1)"), HasSubstr("bad argument #1"));

  EXPECT_EQ(list("game.tags(ore)"), "ore,stone");
  EXPECT_EQ(run("local t = game.tags(stone) return type(t) == 'table' and #t == 0"), "true");
  EXPECT_EQ(list("game.tags(999)"), "nil");
  // A copy: changing it changes nothing registered.
  EXPECT_EQ(list("(function() local t = game.tags(ore) t[1] = 'gold' return game.tags(ore) end)()"), "ore,stone");
}

TEST_F(BlockQueries, TaggedListsBlocksInRegistrationOrder) {
  EXPECT_EQ(list("game.tagged('odd')"), "core:c,core:a,core:b");
  EXPECT_EQ(list("game.tagged('stone')"), "core:ore");
  EXPECT_EQ(run("local t = game.tagged('nobody') return type(t) == 'table' and #t == 0"), "true");
}

// "varnok.blocks" is the truth: an index entry it does not back is not
// believed, and blocks filed without the index at all are still found.
TEST_F(BlockQueries, TrustTheIdTableOverTheirIndex) {
  // The index now names `core:ghost` for stone's material. The id table has no such key, so
  // `block_of` drops the entry and walks the table, which yields `core:stone`.
  ASSERT_TRUE(lua::protect(vm_.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.block_ids");
                lua_pushliteral(L, "core:ghost");
                lua_rawseti(L, -2, 2);  // stone's material
              }).ok());
  EXPECT_EQ(run("return game.block_of(stone)"), "core:stone");
  EXPECT_EQ(run("return game.block_of(ore)"), "core:ore");
  EXPECT_EQ(list("game.tagged('odd')"), "core:c,core:a,core:b");

  ModVm bare = testing::new_vm();
  ASSERT_TRUE(lua::protect(bare.lua(), [](lua_State* L) {
                lua::get_named(L, kBlocksKey);
                // The higher material is written first, and no index entry is added. `block_of`
                // walks the id table when there is no index table.
                for (auto [id, material] : {std::pair{"m:b", 3}, {"m:a", 2}}) {
                  lua_pushinteger(L, material);
                  lua_setfield(L, -2, id);
                }
                lua::get_named(L, "varnok.block_rules");
                lua_newtable(L);
                lua_newtable(L);
                lua_pushliteral(L, "t");
                lua_rawseti(L, -2, 1);
                lua_setfield(L, -2, "tags");
                // Both ids share one rule table. The copy is consumed by the first lua_setfield,
                // which is why the index of the outer table goes from -3 to -2.
                lua_pushvalue(L, -1);
                lua_setfield(L, -3, "m:a");
                lua_setfield(L, -2, "m:b");
              }).ok());
  load(bare, "m", "");
  EXPECT_EQ(eval_ok(bare, "m", "return game.block_of(3)"), "m:b");
  EXPECT_EQ(eval_ok(bare, "m", "return table.concat(game.tagged('t'), ',')"), "m:a,m:b");
}

TEST(BlockQueriesWhileLoading, SeeOnlyTheBlocksOfModsLoadedEarlier) {
  ModVm vm = testing::new_vm();
  // `seen` is fixed while `early` loads, when only its own block exists; the same query asked
  // after `late` has loaded finds both.
  load(vm, "early", "game.register_block{id = 'rock', tags = {'hard'}} seen = #game.tagged('hard')");
  load(vm, "late", "game.register_block{id = 'steel', tags = {'hard'}}");
  EXPECT_EQ(eval_ok(vm, "early", "return seen"), "1");
  EXPECT_EQ(eval_ok(vm, "early", "return table.concat(game.tagged('hard'), ',')"), "early:rock,late:steel");
}

}  // namespace
}  // namespace varnok::script
