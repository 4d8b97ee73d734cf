/*
 * Drives the fill bindings through real Lua snippets against one small buffer. One test feeds them
 * bad arguments, compares the error texts and then checks that the buffer is still untouched; the
 * other runs each fill and reads the cells back. Both rely on the globals that the fixture sets
 * up.
 */
#include "core/detgen/lua_fills.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_test_support.h"

namespace varnok::detgen {
namespace {

// The buffer is shared between the C++ side and the script's `buf`, so a test can inspect directly
// what a snippet wrote.
struct FillScript : ::testing::Test {
  testing::GenVm gen;
  std::shared_ptr<ChunkBuffer> buffer;

  void SetUp() override {
    buffer = std::make_shared<ChunkBuffer>(ChunkPos{0, 0, 0}, 42, kAir, ChunkBuffer::Shapes{},
                                           std::vector<MaterialId>{}, ChunkBuffer::Fluids{{"m:water", 1}});
    // `d` is 20 - y, a depth that grows downwards: 5 at y = 15 and 20 at y = 0. `notd` is a map,
    // userdata of the wrong kind, which reaches the "is not a density" errors that a plain number
    // would not.
    gen.set_global("m", "buf", [&](lua_State* L) { lua::push_object<BufferHandle>(L, BufferHandle{buffer}); });
    gen.ok("d = game.density{op = 'sub', a = {op = 'const', value = 20}, b = {op = 'y'}} "
           "one = game.density{op = 'const', value = 1} "
           "notd = game.map{name = 'n', side = 1}");
  }
};

// The table pairs each snippet with its error. An exact text pins the errors raised by the fills'
// own checks; an empty one accepts any bad-argument error, whose full wording is not pinned.
TEST_F(FillScript, RefusedArgumentsWriteNothing) {
  const std::string unknown =
      "no fluid called `m:lava` \xE2\x80\x94 register it with game.register_fluid, and name it in full, as "
      "\"your_mod:its_id\"";
  struct Case {
    const char* code;
    std::string message;  // exact, or empty for an argument error of the bindings
  } cases[] = {
      {"buf:fill_layers(d, one, {})", "fill_layers: no layers"},
      {"buf:fill_layers(notd, one, {{code = 1, to = 2, material = 3}})", "fill_layers: `depth` is not a density"},
      {"buf:fill_layers(d, notd, {{code = 1, to = 2, material = 3}})", "fill_layers: `code` is not a density"},
      {"buf:fill_layers(d, one, {{code = 1, to = 2}})", "fill_layers: a layer needs a numeric `material`"},
      {"buf:fill_layers(d, one, {{code = 1.5, to = 2, material = 3}})", "fill_layers: a layer needs an integer `code`"},
      {"buf:fill_layers(d, one, {{code = 1, material = 3}})", "fill_layers: a layer needs a `to` depth"},
      // The first bad field of the first bad layer names the error.
      {"buf:fill_layers(d, one, {{code = 1, to = 2, material = 3}, {code = 'x'}})",
       "fill_layers: a layer needs a numeric `material`"},
      {"buf:fill_layers(1, one, {})", ""},
      {"buf:fill_layers(d, one, {5})", ""},
      {"buf:fill_cover(3, {cells = 0})", "fill_cover: `cells` is 1 to 9, not 0"},
      {"buf:fill_cover(3, {cells = 10})", "fill_cover: `cells` is 1 to 9, not 10"},
      {"buf:fill_cover(3, {take = notd})", "fill_cover: `take` is not a density"},
      {"buf:fill_cover(3, {cells = -1})", ""},
      {"buf:fill_cover(3, {take = 5})", ""},
      {"buf:fill_fluid_below(5, 'm:lava')", unknown},
      {"buf:fill_fluid_below(5, 'M:water')", "no fluid called `M:water` \xE2\x80\x94 register it with "
                                             "game.register_fluid, and name it in full, as \"your_mod:its_id\""},
      {"buf:fill_fluid_below(2^40, 'm:water')", ""},
      {"buf:fill_fluid_terraced{fluid = 'm:water'}", "fill_fluid_terraced: `level` is a density of world heights"},
      {"buf:fill_fluid_terraced{level = notd, fluid = 'm:water'}", "fill_fluid_terraced: `level` is not a density"},
      {"buf:fill_fluid_terraced{level = d, within = notd}", "fill_fluid_terraced: `within` is not a density"},
      {"buf:fill_fluid_terraced{level = d, within = 3}", ""},
      {"buf:fill_fluid_terraced{level = d, fluid = 1}", "fill_fluid_terraced: `fluid` is a fluid's full id"},
      {"buf:fill_fluid_terraced{level = d, fluid = 'm:lava'}", unknown},
      {"buf:fill_fluid_terraced{level = d, fluid = 'm:water', lip = -1}", ""},
  };
  // All cases share one buffer, so the checks after the loop would catch a write by any of them.
  for (const Case& c : cases) {
    const std::string got = gen.error(c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(got, c.message) << c.code;
    } else {
      EXPECT_NE(got.find("bad argument"), std::string::npos) << c.code << ": " << got;
    }
  }
  // Blocks and fluid are checked separately, since the fills write to different parts of the
  // buffer.
  EXPECT_FALSE(buffer->is_expanded());
  EXPECT_TRUE(buffer->fluid().is_dry());
  EXPECT_EQ(buffer->block_cells({0, 0, 0})[0], kAir);
}

TEST_F(FillScript, FillsRunFromScripts) {
  EXPECT_EQ(gen.ok("buf:fill_fluid_below(5, 'm:water')"), "nil");
  // Level 5 is exclusive: y 0 to 4 are wet and y 5 to 15 are dry.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(buffer->fluid().get(3, y, 3).is_wet(), y < 5) << y;
  EXPECT_EQ(gen.ok("return buf:fill_fluid_terraced{level = one, fluid = 'm:water', lip = 9}"), "0");
  // Depth 5 and more everywhere: only the second layer reaches.
  EXPECT_EQ(gen.ok("buf:fill_layers(d, one, {{code = 1, from = 'deep', to = 4, material = 3}, "
                   "{code = -1, to = math.huge, material = 2}})"),
            "nil");
  // The first layer covers 0 to 4, as 'deep' is no number and reads as 0. The depths here are 20 -
  // 15 = 5 and 20 - 0 = 20, both past it, so the open-ended second layer gives material 2.
  EXPECT_EQ(buffer->block_cells({0, 15, 0})[0], 2);
  EXPECT_EQ(buffer->block_cells({9, 0, 9})[0], 2);
  // Called without options, which exercises the defaults of one cell and no `take`.
  EXPECT_EQ(gen.ok("buf:fill_cover(5)"), "nil");
  EXPECT_FALSE(buffer->is_expanded());
}

}  // namespace
}  // namespace varnok::detgen
