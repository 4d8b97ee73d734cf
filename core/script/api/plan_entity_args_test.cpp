/*
 * Checks the plan and entity helpers on a real Lua state. Helpers that may raise run inside
 * lua::protect, which turns a Lua error into a result whose message can be compared. Tables are
 * compared as text through describe, and results leave the protected lambdas through captured
 * locals.
 */
#include "core/script/api/plan_entity_args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/script/api/api_test_support.h"
#include "core/script/host_calls.h"
#include "core/script/test_support.h"
#include "core/script/testing/recording_ports.h"

namespace varnok::script {
namespace {

using testing::describe;

// Evaluates `table_code`, reads it as a tint, and answers the bytes as
// "r,g,b" or the refusal's text.
std::string tint_of(ModVm& vm, const std::string& table_code) {
  std::string out;
  // Evaluating the table and reading it share one protected call, so a refusal comes back as a
  // message instead of escaping the test.
  auto result = lua::protect(vm.lua(), [&](lua_State* L) {
    if (!lua::load_text(L, "return " + table_code, "=tint").ok()) lua::raise(L, "bad test code");
    lua_call(L, 0, 1);
    // Passes -1 on purpose as callers may do; the reader has to make it absolute before it pushes
    // fields.
    auto bytes = rgb_table_arg(L, -1);
    out = std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + "," + std::to_string(bytes[2]);
  });
  if (!result.ok()) return result.error().message;
  return out;
}

TEST(EntityTint, ChannelsReadInOrderWithAbsentAsOne) {
  auto vm = testing::new_vm();
  struct Case {
    // In {r = 2, g = 'x'} both channels are bad, and the message about r proves that reading stops
    // at the first. NaN and -inf cover values that a plain pair of comparisons could let slip.
    const char* table;
    const char* expected;
  } cases[] = {
      {"{g = 0.5}", "255,128,255"},
      {"{}", "255,255,255"},
      {"{r = 0, g = 1, b = 0.2}", "0,255,51"},
      {"{r = 1.2}", "set_entity: tint.r must be 0..=1, got 1.2"},
      {"{r = 2, g = 'x'}", "set_entity: tint.r must be 0..=1, got 2"},
      {"{b = 0/0}", "set_entity: tint.b must be 0..=1, got NaN"},
      {"{g = -1/0}", "set_entity: tint.g must be 0..=1, got -inf"},
      {"{g = 'x'}", "set_entity: tint: field `g`: expected number, got string"},
  };
  for (const Case& c : cases) EXPECT_EQ(tint_of(vm, c.table), c.expected) << c.table;
}

TEST(EntityTint, PushedColourReadsBackToTheSameBytes) {
  auto vm = testing::new_vm();
  std::string text;
  std::string bytes;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                // Three different bytes are used so that swapped channels would show up.
                push_rgb_table(L, 0x8000FFu);  // red 255, green 0, blue 128
                lua_getfield(L, -1, "b");
                EXPECT_EQ(lua_tonumber(L, -1), 128.0 / 255.0);
                lua_pop(L, 1);
                text = describe(L, -1);
                // 128 / 255 is not exact as a double, but 128 / 255 * 255 + 0.5 lies near 128.5,
                // so truncation still returns 128.
                auto back = rgb_table_arg(L, -1);
                bytes = std::to_string(back[0]) + "," + std::to_string(back[1]) + "," + std::to_string(back[2]);
              }).ok());
  // Only the start of blue's value is matched, which keeps the test free of the exact digits of
  // 128 / 255.
  EXPECT_EQ(text.substr(0, 5), "{b=0.");
  EXPECT_NE(text.find("g=0.0,r=1.0}"), std::string::npos) << text;
  EXPECT_EQ(bytes, "255,0,128");
}

TEST(PlanSummaryTable, SizeBlocksAndMaterials) {
  auto vm = testing::new_vm();
  // 2700 units are 100 blocks at 27 each. The count of 120 is independent of that, because the
  // writer copies both without comparing them.
  PlanSummary summary{8, 5, 8, 120, {{"core:stone", 2700}}};
  std::string full;
  std::string empty;
  ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                push_plan_summary_table(L, summary);
                full = describe(L, -1);
                // The first table is still on the stack here, so this also shows that the writer
                // works above existing values.
                push_plan_summary_table(L, PlanSummary{1, 1, 1, 0, {}});
                empty = describe(L, -1);
              }).ok());
  EXPECT_EQ(full, "{blocks=120,materials={core:stone=2700},size={x=8,y=5,z=8}}");
  EXPECT_EQ(empty, "{blocks=0,materials={},size={x=1,y=1,z=1}}");
}

TEST(LuaInteger, ConvertsAsLuaDoesAndNeverRaises) {
  auto vm = testing::new_vm();
  // The pair -2^63 and 2^63 marks the limits: both are floats in Lua, but only the first fits a
  // signed 64-bit integer. '0x10' shows that hexadecimal text counts as numeric.
  struct Case {
    const char* value;
    std::optional<int64_t> expected;
  } cases[] = {
      {"3", 3}, {"3.0", 3}, {"'3'", 3}, {"'0x10'", 16}, {"-2^63", INT64_MIN},
      {"3.5", std::nullopt}, {"'abc'", std::nullopt}, {"nil", std::nullopt}, {"{}", std::nullopt},
      {"2^63", std::nullopt}, {"0/0", std::nullopt},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a value from the previous one cannot hide a missing result.
    std::optional<int64_t> got;
    ASSERT_TRUE(lua::protect(vm.lua(), [&](lua_State* L) {
                  ASSERT_TRUE(lua::load_text(L, std::string("return ") + c.value, "=v").ok());
                  lua_call(L, 0, 1);
                  got = lua_integer(L, -1);
                }).ok());
    EXPECT_EQ(got, c.expected) << c.value;
  }
}

TEST(PlanStore, EmptyReadyAndPoisoned) {
  auto vm = testing::new_vm();
  auto port_of = [&]() -> std::string {
    std::string out;
    // Folds the three outcomes into one string: a port, none, or the message of the raised error.
    auto result = lua::protect(vm.lua(), [&](lua_State* L) { out = plan_store(L, *vm.slots().plan) ? "port" : "none"; });
    return result.ok() ? out : result.error().message;
  };
  EXPECT_EQ(port_of(), "none");
  testing::RecordingPorts ports;
  ports.install(vm);
  EXPECT_EQ(port_of(), "port");
  // Poisoned while a port is installed, which shows that the poisoned state wins over the port
  // being there.
  testing::poison(*vm.slots().plan);
  EXPECT_EQ(port_of(), "the plan store is poisoned; the simulation panicked");
}

}  // namespace
}  // namespace varnok::script
