/*
 * Checks scattering directly and through the script binding. The direct tests compile a small
 * density whose surface height can be worked out by hand, scatter into an empty chunk, and look
 * for root and mark materials at the expected heights. Most keep the default chance of 1, so the
 * number of squares fixes the number of placements whatever the seed. The fixture at the end runs
 * script calls against one shared buffer and compares the returned count or error text.
 */
#include "core/detgen/scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/detgen/lua_buffer.h"
#include "core/detgen/lua_test_support.h"

namespace varnok {
namespace {

using K = DensityKind;
constexpr MaterialId kRoot = 5, kMark = 6, kStone = 1;

// Operations are listed in postfix order: operands first, then the operator that combines them.
Density compiled(std::vector<DensityOp> ops) {
  auto d = Density::compile(std::move(ops));
  EXPECT_TRUE(d.ok());
  return std::move(d).value();
}

// c - y: the block below world height c - 0.5 is the surface.
Density ground_below(float c) {
  return compiled({DensityOp::constant(c), DensityOp::coord(1), DensityOp::binary(K::Sub)});
}

// Goes through `with_extents` because `scatter` sizes its search from the stored extents; a
// schematic with blocks but zero extents would be missed by neighbouring chunks.
std::shared_ptr<const Schematic> schematic(std::vector<SchematicBlock> blocks) {
  return std::make_shared<const Schematic>(Schematic::with_extents(std::move(blocks)));
}

ChunkBuffer air(ChunkPos pos) { return ChunkBuffer(pos, 0xC0FFEE, kAir, {}, {}, {}); }

// Looks at the first cell only, which stands for the whole block where the stamps use full masks.
MaterialId block(const ChunkBuffer& b, int x, int y, int z) { return b.block_cells({x, y, z})[0]; }

TEST(Scatter, NeighboursAgreeWhicheverComesFirst) {
  // Each structure is its root block and a mark 16 blocks east and one up:
  // every root in one chunk leaves its mark in the neighbour to the east.
  const Density depth = ground_below(20.5f);
  ScatterSpec spec;
  spec.depth = &depth;
  // At block centres the density is 20.5 - 19.5 = 1 for y = 19 and 0 for y = 20, so the surface is
  // block 19. With the default sink the root takes its place, local height 3 in chunk layer 1, and
  // the mark lands at local height 4.
  spec.schematics = {schematic({{0, 0, 0, kRoot, 0x7FFFFFF}, {16, 1, 0, kMark, 0x7FFFFFF}})};
  spec.chance = 0.5f;
  spec.salt = 9;

  // Builds a fresh buffer per call, so a result that differed between calls would have to come
  // from state kept outside the buffer.
  auto generate = [&](ChunkPos pos) {
    ChunkBuffer b = air(pos);
    EXPECT_TRUE(scatter(b, b.seed(), spec).ok());
    return b;
  };
  const ChunkBuffer west = generate({0, 1, 0});
  const ChunkBuffer east = generate({1, 1, 0});
  const ChunkBuffer east_first = generate({1, 1, 0});
  const ChunkBuffer west_second = generate({0, 1, 0});
  auto same = [](const ChunkBuffer& a, const ChunkBuffer& b) {
    return a.is_expanded() == b.is_expanded() && std::ranges::equal(a.materials(), b.materials());
  };
  EXPECT_TRUE(same(west, west_second));
  EXPECT_TRUE(same(east, east_first));

  int roots = 0;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      const bool rooted = block(west, x, 3, z) == kRoot;
      roots += rooted;
      // Compares both ways: a root without its mark fails, and so does a mark without a root. The
      // mark sits 16 blocks east, so it has the same local x as its root.
      EXPECT_EQ(block(east, x, 4, z) == kMark, rooted) << x << " " << z;
    }
  // Half of the 16 squares, give or take the draw.
  EXPECT_GT(roots, 2);
  EXPECT_LT(roots, 14);
}

TEST(Scatter, SurfacesInTheWindowFromTheTopDown) {
  // A column 4 blocks tall: hi = 4. Ground at heights up to 1 and at 4..5, so
  // surfaces at 1 and 5; the one at 1 lies within hi + 1 below the other.
  const Density depth = compiled({DensityOp::constant(2), DensityOp::coord(1), DensityOp::binary(K::Sub),
                                  DensityOp::coord(1), DensityOp::constant(4), DensityOp::binary(K::Sub),
                                  DensityOp::constant(6), DensityOp::coord(1), DensityOp::binary(K::Sub),
                                  DensityOp::binary(K::Min), DensityOp::binary(K::Max)});
  // The entry at dy = 4 is what sets hi to 4. The surfaces at 1 and 5 are 4 apart, within hi + 1 =
  // 5, so the lower one is crowded out.
  auto tower = schematic({{0, 0, 0, kRoot, 0x7FFFFFF}, {0, 4, 0, kMark, 0x7FFFFFF}});
  auto place = [&](int32_t sink, const Density* stand) {
    ScatterSpec spec;
    spec.depth = &depth;
    spec.stand = stand;
    spec.schematics = {tower};
    // One square covers the whole chunk and the tower has no sideways reach, so a single column is
    // tried and the count is the number of surfaces accepted in it.
    spec.cell = 16;
    spec.sink = sink;
    ChunkBuffer b = air({0, 0, 0});
    auto n = scatter(b, b.seed(), spec);
    EXPECT_TRUE(n.ok());
    return std::pair{std::move(b), n.ok() ? *n : 0};
  };
  // Height is the outermost loop, so this finds the lowest root. An answer of 5 therefore also
  // proves that no tower was stamped at the surface at 1.
  auto find_root = [](const ChunkBuffer& b) {
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x)
          if (block(b, x, y, z) == kRoot) return y;
    return -1;
  };
  {
    auto [b, n] = place(1, nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(find_root(b), 5);
  }
  {
    auto [b, n] = place(0, nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(find_root(b), 6);
  }
  // Zero is the boundary: a stand density must be above it, so this one refuses every place.
  const Density no = compiled({DensityOp::constant(0)});
  // 0 / 0 gives NaN, which passes the stand check because that check only turns away values <= 0.
  const Density nan = compiled({DensityOp::constant(0), DensityOp::constant(0), DensityOp::binary(K::Div)});
  EXPECT_EQ(place(1, &no).second, 0u);
  EXPECT_EQ(place(1, &nan).second, 1u);
}

TEST(Scatter, RootsInTheChunkBelowReachUp) {
  // Surface at world y = -2, in the chunk layer below; the mark 4 blocks up lands here.
  const Density depth = ground_below(-1.0f);
  ScatterSpec spec;
  spec.depth = &depth;
  // The root lands at y = -2, outside this chunk, and the mark at -2 + 4 = 2, inside it. The
  // placement still counts as 1, since one landed entry is enough.
  spec.schematics = {schematic({{0, 0, 0, kRoot, 0x7FFFFFF}, {0, 4, 0, kMark, 0x7FFFFFF}})};
  spec.cell = 16;
  ChunkBuffer b = air({0, 0, 0});
  auto n = scatter(b, b.seed(), spec);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  int marks = 0;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) marks += block(b, x, 2, z) == kMark;
  EXPECT_EQ(marks, 1);
}

TEST(Scatter, ChanceAndListDecideWhetherAnythingIsPlaced) {
  const Density depth = ground_below(20.5f);
  auto root = schematic({{0, 0, 0, kRoot, 0x7FFFFFF}});
  // The default square side of 4 cuts the 16 by 16 chunk into 16 squares, and flat ground offers
  // one surface in each, hence 16 placements at chance 1.
  struct Case {
    float chance;
    size_t schematics;
    uint64_t placed;
  } cases[] = {{1.0f, 1, 16}, {0.0f, 1, 0}, {std::nanf(""), 1, 0}, {1.0f, 0, 0}};
  for (const Case& c : cases) {
    ScatterSpec spec;
    spec.depth = &depth;
    spec.chance = c.chance;
    for (size_t i = 0; i < c.schematics; ++i) spec.schematics.push_back(root);
    ChunkBuffer b = air({0, 1, 0});
    auto n = scatter(b, b.seed(), spec);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.placed) << c.chance;
  }
}

TEST(Scatter, StampsMergeCells) {
  ChunkBuffer b(ChunkPos{0, 0, 0}, 1, kStone, {}, {}, {});
  // A full mask of air replaces the whole block, so the buffer can stay unexpanded.
  EXPECT_TRUE(stamp_into(b, *schematic({{0, 0, 0, kAir, 0x7FFFFFF}}), 3, 3, 3));
  EXPECT_FALSE(b.is_expanded());
  EXPECT_EQ(block(b, 3, 3, 3), kAir);
  // A partial entry expands the buffer even when it writes air.
  EXPECT_TRUE(stamp_into(b, *schematic({{1, 0, 0, kAir, 1}}), 3, 3, 3));
  EXPECT_TRUE(b.is_expanded());
  // The entry lies one block east of the root at (3, 3, 3), and mask 1 covers cell 0 alone, so
  // cell 1 must keep its stone.
  const BlockCells cells = b.block_cells({4, 3, 3});
  EXPECT_EQ(cells[0], kAir);
  EXPECT_EQ(cells[1], kStone);
  // Entries outside the chunk are dropped.
  EXPECT_FALSE(stamp_into(b, *schematic({{0, -1, 0, kRoot, 0x7FFFFFF}}), 3, 0, 3));
  // World x = -1 belongs to chunk -1. Rounding toward zero would wrongly place it in chunk 0.
  EXPECT_FALSE(stamp_into(b, *schematic({{0, 0, 0, kRoot, 0x7FFFFFF}}), -1, 0, 3));
}

// Gives a script the global `buf`, a handle that shares ownership of the fixture's buffer. The
// chunk is in layer 1, where the ground surface at y = 19 lies.
struct ScatterScript : ::testing::Test {
  detgen::testing::GenVm gen;
  std::shared_ptr<ChunkBuffer> buffer;
  void SetUp() override {
    buffer = std::make_shared<ChunkBuffer>(ChunkPos{0, 1, 0}, 42, kAir, ChunkBuffer::Shapes{},
                                           std::vector<MaterialId>{}, ChunkBuffer::Fluids{});
    gen.set_global("m", "buf",
                   [&](lua_State* L) { lua::push_object<detgen::BufferHandle>(L, detgen::BufferHandle{buffer}); });
    // `notd` is a game object of the wrong kind. It draws the exact "is not a density" message,
    // while a plain number in the same field is an argument error.
    gen.ok("d = game.density{op = 'sub', a = {op = 'const', value = 20.5}, b = {op = 'y'}} "
           "s = game.schematic{{0, 0, 0, 5, 0x7FFFFFF}} notd = game.map{name = 'n', side = 1}");
  }
};

TEST_F(ScatterScript, ReadsAndChecksTheSpec) {
  // A chance outside 0..1 is accepted and acts like the nearer end: -3 places nothing and 7 fills
  // all 16 squares. With cell = 1 each of the 256 columns is a square of its own.
  struct Case {
    const char* code;
    std::string result;  // a value, an exact error, or "" for an argument error
  } cases[] = {
      {"return buf:scatter{schematics = {s}}", "scatter: `depth` is the terrain density"},
      {"return buf:scatter{depth = notd, schematics = {s}}", "scatter: `depth` is not a density"},
      {"return buf:scatter{depth = d, stand = notd, schematics = {s}}", "scatter: `stand` is not a density"},
      {"return buf:scatter{depth = d, stand = 1, schematics = {s}}", ""},
      {"return buf:scatter{depth = d}", "scatter: `schematics` is a list from game.schematic"},
      {"return buf:scatter{depth = d, schematics = {1}}", "scatter: `schematics` is a list from game.schematic"},
      {"return buf:scatter{depth = d, schematics = {s, d}}", "scatter: every schematic comes from game.schematic"},
      {"return buf:scatter{depth = d, schematics = {s}, cell = 0}", "scatter: `cell` is 1 to 64 blocks, not 0"},
      {"return buf:scatter{depth = d, schematics = {s}, cell = 65}", "scatter: `cell` is 1 to 64 blocks, not 65"},
      {"return buf:scatter{depth = d, schematics = {s}, cell = -1}", ""},
      {"return buf:scatter{depth = d, schematics = {s}, chance = 'often'}", ""},
      {"return buf:scatter{depth = d, schematics = {s}, salt = 1.5}", ""},
      {"return buf:scatter{depth = d, schematics = {s}, sink = 2^40}", ""},
      {"return buf:scatter{depth = d, schematics = {}}", "0"},
      {"return buf:scatter{depth = d, schematics = {s}, chance = -3}", "0"},
      {"return buf:scatter{depth = d, schematics = {s}, chance = 7}", "16"},
      {"return buf:scatter{depth = d, schematics = {s, s}, cell = 1, salt = -5}", "256"},
  };
  // The cases share one buffer, and earlier stamps stay in it. The counts still hold, because
  // `scatter` finds its surfaces in the density and does not read the blocks.
  for (const Case& c : cases) {
    gen.expect_outcome(c.code, c.result);
  }
}

}  // namespace
}  // namespace varnok
