/*
 * Checks how tag and block speeds combine into a tool's table, and which log events the resolving
 * leaves. The first three tests pass hand-made records straight to `apply_tool_speeds` and share
 * one fixed set of blocks and ids. The last one registers content through two mods, reads the
 * records back out of the Lua registry tables and only then resolves them, so it also covers the
 * form in which keys are filed.
 */
#include "core/script/api/tool_speeds.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/text.h"
#include "core/script/api/api_test_support.h"
#include "core/script/test_support.h"

namespace varnok::script::vm {
namespace {

constexpr const char* kWarning = "register_tool: speeds names a tag no block carries; ignored";

// A speed table as "material=speed,...", ascending by material.
std::string text(const SpeedTable& table) {
  std::string out;
  for (const auto& [material, speed] : table) {
    out.append(out.empty() ? "" : ",").append(std::to_string(material)).append("=").append(format_f32(speed));
  }
  return out;
}

const std::vector<BlockRecord> kBlocks = {
    {"my_mod:dirt", {"soil"}},
    {"my_mod:grass", {"soil", "green"}},
    {"my_mod:moss", {"green"}},
    {"my_mod:sand", {"soil"}},  // absent from the ids: reached by its tag, yet not a material
    {"my_mod:stone", {}},
};
const std::map<std::string, MaterialId> kIds = {
    {"my_mod:dirt", 2}, {"my_mod:grass", 3}, {"my_mod:moss", 4}, {"my_mod:stone", 5}};

TEST(ApplyToolSpeeds, ResolvesTagsAndBlocksWithTheirPrecedence) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, float>> speeds;
    const char* expected;
  };
  // With #soil at 2 and #green at 3, dirt (material 2) gets 2, moss (4) gets 3, and grass (3),
  // which carries both tags, gets the higher of the two, 3. Sand carries #soil too but has no
  // material id, so it shows up in no expected text.
  const Case cases[] = {
      {"a block's own speed beats its tag's", {{"#soil", 2}, {"my_mod:dirt", 0.5f}}, "2=0.5,3=2"},
      {"... in either order", {{"my_mod:dirt", 0.5f}, {"#soil", 2}}, "2=0.5,3=2"},
      {"overlapping tags give the higher speed", {{"#soil", 2}, {"#green", 3}}, "2=2,3=3,4=3"},
      {"... in either order", {{"#green", 3}, {"#soil", 2}}, "2=2,3=3,4=3"},
      {"a block's own lower speed beats both tags", {{"#green", 3}, {"#soil", 2}, {"my_mod:grass", 1}},
       "2=2,3=1,4=3"},
      {"an unregistered block and an empty key are dropped", {{"my_mod:gone", 4}, {"", 4}, {"my_mod:stone", 6}},
       "5=6"},
      {"no speeds", {}, ""},
      {"a tag is matched byte for byte", {{"#Soil", 2}}, ""},
  };
  for (const Case& c : cases) {
    auto result = apply_tool_speeds({{"my_mod:t", c.speeds}}, kBlocks, kIds);
    // A tool that reaches nothing must still have its entry, which the `at` below relies on.
    ASSERT_EQ(result.size(), 1u) << c.what;
    EXPECT_EQ(text(result.at("my_mod:t")), c.expected) << c.what;
  }
}

// The tools go in as b, a, c and come out sorted, because the result is an ordered map. `a:t` has
// no speeds and `c:t` names an unknown block, yet both appear with empty tables.
TEST(ApplyToolSpeeds, AnswersEveryToolInIdOrder) {
  auto result = apply_tool_speeds({{"b:t", {{"my_mod:moss", 2}}}, {"a:t", {}}, {"c:t", {{"my_mod:nothing", 2}}}},
                                  kBlocks, kIds);
  std::string ids;
  for (const auto& [id, table] : result) ids += id + "{" + text(table) + "}";
  EXPECT_EQ(ids, "a:t{}b:t{4=2}c:t{}");
}

TEST(ApplyToolSpeeds, WarnsOncePerToolNamingATagNoBlockCarries) {
  log::Capture capture;
  auto result = apply_tool_speeds(
      {{"my_mod:pick", {{"#rock", 2}, {"#soil", 2}, {"my_mod:missing", 1}}}, {"my_mod:axe", {{"#rock", 3}}}}, kBlocks,
      kIds);
  EXPECT_EQ(text(result.at("my_mod:pick")), "2=2,3=2");
  EXPECT_EQ(text(result.at("my_mod:axe")), "");
  // Only the uncarried tag warns; the unknown block key is silent.
  auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  // Events follow the order of the tools passed in, not the id order of the result, so the pick
  // comes before the axe.
  const char* tools[] = {"my_mod:pick", "my_mod:axe"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].level, log::Level::Warn);
    EXPECT_EQ(events[i].target, "varnok_core::script::vm");
    EXPECT_EQ(events[i].message, kWarning);
    EXPECT_EQ(events[i].field("tool"), tools[i]);
    // The tag is logged without its leading '#'.
    EXPECT_EQ(events[i].field("tag"), "rock");
  }
}

// Registered through real mods: the tool's mod loads before the mod whose
// blocks its tag reaches, and the records are read back from the registry
// tables as the server's readers would.
TEST(ApplyToolSpeeds, ReachesBlocksOfModsThatLoadLater) {
  testing::TempDir dir;
  ModVm vm = testing::new_vm();
  testing::load(vm, "tools_mod",
                "game.register_tool{id = 'shovel', speeds = {['#soil'] = 2, ['later_mod:dirt'] = 0.5, gravel = 9}}",
                dir.path());
  testing::load(vm, "later_mod",
                "game.register_block{id = 'dirt', tags = {'soil'}}\n"
                "game.register_block{id = 'clay', tags = {'wet', 'soil'}}\n"
                "game.register_block{id = 'stone'}",
                dir.path());
  ASSERT_TRUE(vm.close_registration().ok());

  std::vector<ToolRecord> tools;
  std::vector<BlockRecord> blocks;
  std::map<std::string, MaterialId> ids;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                lua::get_named(L, "varnok.tools");
                lua_pushnil(L);
                while (lua_next(L, -2) != 0) {
                  // `lua_next` needs the key left as it was. Tools are filed under string ids, so
                  // `lua_tostring` does not convert the key in place, as it would a number; the
                  // same holds for the keys of `speeds` below.
                  ToolRecord tool{lua_tostring(L, -2), {}};
                  lua_getfield(L, -1, "speeds");
                  lua_pushnil(L);
                  while (lua_next(L, -2) != 0) {
                    tool.speeds.emplace_back(lua_tostring(L, -2), static_cast<float>(lua_tonumber(L, -1)));
                    lua_pop(L, 1);
                  }
                  // Drops the `speeds` table and the tool's record, leaving the key on top for the
                  // next `lua_next`.
                  lua_pop(L, 2);
                  tools.push_back(std::move(tool));
                }
                lua::get_named(L, "varnok.blocks");
                lua_pushnil(L);
                while (lua_next(L, -2) != 0) {
                  ids.emplace(lua_tostring(L, -2), static_cast<MaterialId>(lua_tointeger(L, -1)));
                  lua_pop(L, 1);
                }
                lua::get_named(L, "varnok.block_rules");
                // Walking `ids` rather than the rules table gives one block record per registered
                // id, in id order.
                for (const auto& [id, material] : ids) {
                  BlockRecord block{id, {}};
                  lua_getfield(L, -1, id.c_str());
                  // A block without a tag list, such as `stone` here, may have something other
                  // than a table in this field; it then keeps an empty list.
                  if (lua_getfield(L, -1, "tags") == LUA_TTABLE) {
                    for (lua_Integer i = 1; lua_geti(L, -1, i) == LUA_TSTRING; ++i) {
                      block.tags.emplace_back(lua_tostring(L, -1));
                      lua_pop(L, 1);
                    }
                    // The loop ends on the first value that is not a string, and that value is
                    // still on the stack.
                    lua_pop(L, 1);
                  }
                  lua_pop(L, 2);
                  blocks.push_back(std::move(block));
                }
              }).ok());

  auto result = apply_tool_speeds(tools, blocks, ids);
  ASSERT_EQ(result.size(), 1u);
  const MaterialId dirt = ids.at("later_mod:dirt");
  const MaterialId clay = ids.at("later_mod:clay");
  // `dirt` has its own speed of 0.5, which beats the 2 from #soil. `clay` gets 2 although `soil`
  // is the second of its tags. `gravel` was filed under the tools mod's own namespace, where no
  // block is registered, and adds nothing.
  EXPECT_EQ(result.at("tools_mod:shovel"), (SpeedTable{{dirt, 0.5f}, {clay, 2.0f}}));
}

}  // namespace
}  // namespace varnok::script::vm
