/*
 * Exercises density programs from Lua: the messages of the compile step, bounds and point queries,
 * map snapshots, the fills and noise heightmaps. Programs and heightmaps made by a snippet stay in
 * the script's environment, where a later snippet or the C++ side picks them up. Fills are checked
 * by reading the shared buffer. Expected values are mostly exact texts, so a reworded message or a
 * shift in the arithmetic fails here.
 */
#include "core/detgen/lua_density.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/detgen/heightmap.h"
#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_test_support.h"

namespace varnok::detgen {
namespace {

struct DensityScript : ::testing::Test {
  testing::GenVm gen;
  std::shared_ptr<ChunkBuffer> buffer;

  void use_chunk(ChunkPos pos) {
    // No shapes or fluids are registered, so the materials in these tests are plain numbers that
    // fill whole blocks.
    buffer = std::make_shared<ChunkBuffer>(pos, 42, kAir, ChunkBuffer::Shapes{}, std::vector<MaterialId>{},
                                           ChunkBuffer::Fluids{});
    gen.set_global("m", "buf", [&](lua_State* L) { lua::push_object<BufferHandle>(L, BufferHandle{buffer}); });
  }
  // Chunk y = 4 covers world blocks 64 to 79, so a local height in the fill tests is the world
  // height minus 64.
  void SetUp() override { use_chunk({0, 4, 0}); }
  MaterialId block(int x, int y, int z) const { return buffer->block_cells({x, y, z})[0]; }
};

TEST_F(DensityScript, CompileMessages) {
  // 64 `abs` nodes around one `y` put the leaf at depth 64, the deepest one allowed, and give 65
  // operations. One more wrapper has to fail.
  const std::string nested = [] {
    std::string s = "{op = 'y'}";
    for (int i = 0; i < 64; ++i) s = "{op = 'abs', a = " + s + "}";
    return s;
  }();
  struct Case {
    std::string spec;
    // Holds either the program's length or the full error text, depending on how the snippet ends.
    std::string result;
  } cases[] = {
      {"{op = 'y'}", "1"},
      {"{op = 'sub', a = {op = 'y'}}", "a `sub` node needs a `b` field"},
      {"{op = 'Sub'}", "`Sub` is not a density operation. The list is: const, x, y, z, noise, abs, clamp, add, sub, "
                       "mul, div, min, max — and it is short on purpose, because every one of them has to be in the "
                       "deterministic float subset."},
      {"{}", "every node in a density table needs an `op` field"},
      {"{op = 'noise', stretch = {y = 0}}", "a noise stretch must be greater than zero, not 0"},
      {"{op = 'noise', stretch = 4}", "a noise node's `stretch` is a table: { x = 1, y = 4, z = 1 }"},
      {"{op = 'noise', stretch = {y = 'tall'}}", "a noise node's `stretch.y` is a number"},
      {"{op = 'noise2', stretch = {x = 1, y = 1, z = 1}}", "1"},
      {"{op = 'noise2', stretch = {y = 2}}", "a `noise2` node takes no `stretch`; stretch is a `noise` option"},
      {"{op = 'contour', stretch = {y = 2}}", "a `contour` node takes no `stretch`; stretch is a `noise` option"},
      {"{op = 'contour', frequency = 1/0}",
       "a density program may not contain a noise frequency, which is not a finite number"},
      {"{op = 'const', value = 0/0}", "a density program may not contain a constant, which is not a finite number"},
      {"{op = 'clamp', a = {op = 'y'}, low = 2, high = 1}", "a clamp's `low` may not be above its `high`"},
      {"{op = 'map'}", "a `map` node needs a `map` field holding a map"},
      {"{op = 'map', map = buf}", "a `map` node's `map` field is not a map"},
      {nested, "65"},
      {"{op = 'abs', a = " + nested + "}", "a density table may not nest more than 64 deep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gen.outcome("return game.density(" + c.spec + "):len()"), c.result) << c.spec;
  }
  // A table that contains itself never reaches a leaf, so only the depth limit ends its walk.
  EXPECT_EQ(gen.error("local t = {op = 'abs'} t.a = t return game.density(t)"),
            "a density table may not nest more than 64 deep");
  // Shared subtables would expand to 2^40 operations: refused during the walk.
  EXPECT_EQ(gen.error("local t = {op = 'y'} for i = 1, 40 do t = {op = 'add', a = t, b = t} end "
                      "return game.density(t)"),
            "a density program may hold at most 4096 operations, not 4097");
}

TEST_F(DensityScript, BoundsAndPointQueries) {
  // Noise minus 0.06 times the height, so the density falls as y rises.
  gen.ok("d = game.density{op = 'sub', a = {op = 'noise', stream = 'terrain'}, "
         "b = {op = 'mul', a = {op = 'y'}, b = {op = 'const', value = 0.06}}}");
  // Chunk y = 3 starts at block 48, where 48 * 0.06 = 2.88 is already subtracted. The upper bound
  // stays below zero, so the whole chunk is reported empty.
  EXPECT_EQ(gen.ok("local b = d:bounds{x = 0, y = 3, z = 0, seed = 42} return tostring(b.all_empty) .. ' ' .. "
                   "tostring(b.all_solid) .. ' ' .. b.high"),
            "true false -0.23740437626839");
  // A float seed with a whole value is accepted like the integer.
  EXPECT_EQ(gen.ok("return d:bounds{x = 0, y = 3, z = 0, seed = 42.0}.all_empty"), "true");
  EXPECT_EQ(gen.error("return d:bounds{x = 0, y = 0, z = 0}"),
            "density:bounds wants the `pos` your generator was handed — it carries the world seed, and a bound over a "
            "box cannot be computed without it");
  EXPECT_NE(gen.error("return d:at(1, 2, 3)").find("a seed"), std::string::npos);
  // A point query equals the fill lattice's value at the same point.
  std::shared_ptr<const Density> d;
  // Takes the compiled program out of the script, so the grid below runs the same operations as
  // `d:at`.
  gen.in_env("m", [&](lua_State* L, int env) {
    lua_getfield(L, env, "d");
    d = lua::check_object<DensityHandle>(L, -1).density;
  });
  ASSERT_TRUE(d);
  std::vector<float> grid(4096);
  DensityScratch s;
  // The grid starts at (16, 32, -16) with step 1, so point (19, 37, -11) has offsets 3, 5 and 5,
  // which is index 3 + 16 * 5 + 256 * 5 = 1363.
  ASSERT_TRUE(d->evaluate_grid(42, {16, 16, 16, 16, 32, -16, 1}, grid, s).ok());
  char want[64];
  // Lua prints floats with %.14g by default, so the two texts can be compared directly.
  std::snprintf(want, sizeof want, "%.14g", double(grid[3 + 16 * 5 + 256 * 5]));
  EXPECT_EQ(gen.ok("return d:at(19, 37, -11, 42)"), want);
}

TEST_F(DensityScript, MapNodesKeepTheirSnapshot) {
  // The map holds 5 when d1 is compiled and 6 when d2 is. Each program must keep the value it was
  // compiled with.
  gen.ok("m1 = game.map{name = 'h', side = 4, scale = 1} m1:offset(5) "
         "d1 = game.density{op = 'map', map = m1} m1:offset(1) d2 = game.density{op = 'map', map = m1}");
  // The y of 99 in the second query shows that a map node ignores height.
  EXPECT_EQ(gen.ok("return d1:at(0, 0, 0, 0) .. ' ' .. d2:at(0, 99, 0, 0)"), "5.0 6.0");
  // An unchanged map hands every program the same copy.
  gen.ok("d3 = game.density{op = 'map', map = m1}");
  std::shared_ptr<const MapSnapshot> snaps[3];
  gen.in_env("m", [&](lua_State* L, int env) {
    const char* names[3] = {"d1", "d2", "d3"};
    for (int i = 0; i < 3; ++i) {
      lua_getfield(L, env, names[i]);
      // Copies the shared pointers so that identity can be compared, not just equal samples.
      snaps[i] = lua::check_object<DensityHandle>(L, -1).density->ops()[0].map;
      lua_pop(L, 1);
    }
  });
  // The offset between d1 and d2 changed the map's version and forced a new copy; nothing changed
  // between d2 and d3.
  EXPECT_NE(snaps[0], snaps[1]);
  EXPECT_EQ(snaps[1], snaps[2]);
  // Scaling by NaN turns every sample into NaN, which leaves no finite range.
  EXPECT_EQ(gen.error("m1:scale_by(0/0) return game.density{op = 'map', map = m1}"),
            "a `map` node's map holds no finite values to read");
}

TEST_F(DensityScript, FillsFromScripts) {
  // Height 64 + 3 = 67 fills the blocks below it, so local block 2 (world 66) is set and local
  // block 3 is still air.
  gen.ok("buf:fill_below_heightmap(game.flat_heightmap(16 * 4 + 3), 5)");
  EXPECT_EQ(block(0, 2, 0), 5);
  EXPECT_EQ(block(0, 3, 0), 0);
  // The unreadable octaves fall back to the default without an error, and the map has one height
  // for each of the 16 * 16 columns.
  EXPECT_EQ(gen.ok("return game.noise_heightmap({x = 1, y = 0, z = 2, seed = 7}, {octaves = 'x'}):len()"), "256");
  // The density is 69.5 - y: 0.5 in block 69, which is local 5, and -0.5 in block 70. The fill
  // therefore ends between local 5 and 6.
  gen.ok("surface = game.density{op = 'sub', a = {op = 'const', value = 69.5}, b = {op = 'y'}}");
  gen.ok("buf:fill_density(surface, 6)");
  EXPECT_EQ(block(0, 5, 0), 6);
  EXPECT_EQ(block(0, 6, 0), 0);
  // This block held material 5 from the heightmap fill, so a density fill replaces what is already
  // there.
  EXPECT_EQ(block(0, 2, 0), 6);
  // Near world height 69 the density is about 0.5 and clears only the threshold 0, giving 9. Near
  // 66 it is about 3.5 and clears 2 as well, giving 8 from the higher band.
  gen.ok("buf:fill_palette(surface, {{above = 2, material = 8}, {above = 0, material = 9}}, {detail = 'smooth'})");
  EXPECT_EQ(block(0, 5, 0), 9);
  EXPECT_EQ(block(0, 2, 0), 8);
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"buf:fill_density(surface, 1, {detail = 'Smooth'})", "fill_density: `detail` is 'sampled' or 'smooth', not `Smooth`"},
      {"buf:fill_palette(surface, {})", "fill_palette: a palette needs at least one band"},
      {"buf:fill_palette(surface, {{above = 1}})", "fill_palette: every band is `{ above = <number>, material = <id> }`"},
      {"buf:fill_palette(surface, {{above = 1, material = 1}, {above = 1, material = 2}})",
       "fill_palette: two palette bands share the threshold 1"},
      {"buf:fill_palette(surface, {{above = 1, material = 1}}, {detail = 'fine'})",
       "fill_density: `detail` is 'sampled' or 'smooth', not `fine`"},
  };
  // The texts are compared whole, so each case also pins which of several checks speaks first.
  for (const Case& c : cases) EXPECT_EQ(gen.error(c.code), c.message) << c.code;
  // A hole ends the band list.
  gen.ok("buf:fill_palette(surface, {{above = -100, material = 3}, nil, {above = 'x'}})");
  // The lowest density in the chunk is about 69.5 - 79 = -9.5, well above -100, so the single band
  // reaches even the top corner. The malformed third band raises nothing because it is never read.
  EXPECT_EQ(block(15, 15, 15), 3);
}

TEST_F(DensityScript, NoiseHeightmapOptionsFallBackToDefaults) {
  auto heights = [&](const char* global) {
    std::vector<int32_t> out;
    gen.in_env("m", [&](lua_State* L, int env) {
      lua_getfield(L, env, global);
      out = lua::check_object<Heightmap>(L, -1).heights;
    });
    return out;
  };
  // Spells out the defaults as numbers: 4 octaves, frequency 0.02, lacunarity 2, gain 0.5 and
  // amplitude 6. A changed default in the binding shows up as different heights.
  const auto want = Heightmap::noise(-3, 5, 99, {4, 0.02f, 2.0f, 0.5f}, 6.0f, 40).value().heights;
  const char* options[] = {"{base = 40}", "{base = 40, octaves = 'many', frequency = true}",
                           "{base = 40, octaves = -1, amplitude = 'x'}"};
  // Absent, wrongly typed and negative options must all produce the same heights as the defaults.
  for (const char* o : options) {
    gen.ok(std::string("h = game.noise_heightmap({x = -3, y = 1, z = 5, seed = 99}, ") + o + ")");
    EXPECT_EQ(heights("h"), want) << o;
  }
  // Amplitude 0 is a readable number and must not be taken for a missing one; it removes the noise
  // and leaves the base of 40 in all 256 columns.
  gen.ok("h = game.noise_heightmap({x = -3, y = 1, z = 5, seed = 99}, {base = 40, amplitude = 0})");
  EXPECT_EQ(heights("h"), std::vector<int32_t>(256, 40));
}

}  // namespace
}  // namespace varnok::detgen
