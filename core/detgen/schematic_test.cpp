/*
 * Checks that shapes, block lists and scripts give exact schematics: which blocks are made, which
 * of the 27 cells of each are filled and which input is refused with which text. The C++ tests
 * build shapes with small helpers, pass them to Schematic::from_shapes and compare whole block
 * lists. The script tests run Lua code in a GenVm and compare a length or an error text. The
 * expected masks agree with bit x + 3y + 9z for the cell at x, y, z, each from 0 to 2.
 */
#include "core/detgen/schematic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/detgen/lua_schematic.h"
#include "core/detgen/lua_test_support.h"

namespace varnok {
namespace {

constexpr MaterialId kWood = 3, kLeaves = 4;

ShapeSpec ellipsoid(double cx, double cy, double cz, double r, MaterialId m = kWood, int32_t priority = 0) {
  ShapeSpec s;
  s.kind = EllipsoidShape{{cx, cy, cz}, {r, r, r}};
  s.material = m;
  s.priority = priority;
  return s;
}

ShapeSpec cells(int32_t x, int32_t y, int32_t z, uint32_t mask, MaterialId m, int32_t priority = 0) {
  ShapeSpec s;
  s.kind = CellsShape{{x, y, z}, mask};
  s.material = m;
  s.priority = priority;
  return s;
}

// For shapes that must be accepted. A refusal is recorded as a failure with its text, and the
// caller goes on with an empty schematic; ASSERT_TRUE cannot be used in a function that returns a
// value.
Schematic built(const std::vector<ShapeSpec>& shapes) {
  auto s = Schematic::from_shapes(shapes);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().problem);
  return s.ok() ? std::move(s).value() : Schematic{};
}

TEST(Schematic, ExtentsStartFromTheRoot) {
  struct Case {
    SchematicBlock block;
    // Reaches are magnitudes, so a dx of -3 gives 3. The dy range takes in the root's 0 as well: a
    // lone block at dy 4 gives 0 to 4.
    int32_t reach_x, reach_z, min_dy, max_dy;
  } cases[] = {
      {{-3, -2, 5, 1, 1}, 3, 5, -2, 0},
      {{0, 4, 0, 1, 1}, 0, 0, 0, 4},
      {{7, 0, -9, 1, 1}, 7, 9, 0, 0},
  };
  for (const Case& c : cases) {
    const Schematic s = Schematic::with_extents({c.block});
    EXPECT_EQ(s.reach_x, c.reach_x);
    EXPECT_EQ(s.reach_z, c.reach_z);
    EXPECT_EQ(s.min_dy, c.min_dy);
    EXPECT_EQ(s.max_dy, c.max_dy);
  }
}

TEST(Schematic, TurnsByQuarterTurns) {
  const Schematic s = Schematic::with_extents({{2, 1, 5, kWood, 1}, {0, 0, 0, kLeaves, 0x7FFFFFF}});
  // One turn takes (dx, dz) to (dz, -dx), so (2, 5) becomes (5, -2). Cells turn alike inside the
  // block: x, z of 0, 0 goes to 0, 2, which is bit 18 or 0x40000. Turns count modulo 4, so 5 gives
  // the same as 1.
  struct Case {
    uint32_t turn;
    SchematicBlock first;
  } cases[] = {
      {0, {2, 1, 5, kWood, 1}},       {1, {5, 1, -2, kWood, 0x40000}}, {2, {-2, 1, -5, kWood, 0x40000 << 2}},
      {3, {-5, 1, 2, kWood, 1 << 2}}, {4, {2, 1, 5, kWood, 1}},        {5, {5, 1, -2, kWood, 0x40000}},
  };
  for (const Case& c : cases) {
    const auto turned = s.rotated(c.turn);
    ASSERT_EQ(turned.size(), 2u);
    EXPECT_EQ(turned[0], c.first) << c.turn;
    EXPECT_EQ(turned[1], (SchematicBlock{0, 0, 0, kLeaves, 0x7FFFFFF})) << c.turn;
  }
  // The negative of the lowest int32_t does not fit in an int32_t, so a half turn must stop at the
  // highest value.
  const Schematic edge = Schematic::with_extents({{std::numeric_limits<int32_t>::min(), 0, 0, 1, 1}});
  EXPECT_EQ(edge.rotated(2)[0].dx, std::numeric_limits<int32_t>::max());
}

TEST(ShapeSchematic, RasterisesBallsPathsAndCells) {
  // Cell centres lie at 1/6, 1/2 and 5/6. From the ball's middle an edge cell is sqrt(2)/3 = 0.471
  // away and counts, while a corner cell is sqrt(3)/3 = 0.577 away and does not, which leaves 27 -
  // 8 = 19 bits set.
  Schematic ball = built({ellipsoid(0.5, 0.5, 0.5, 0.5)});
  ASSERT_EQ(ball.blocks.size(), 1u);
  EXPECT_EQ(ball.blocks[0], (SchematicBlock{0, 0, 0, kWood, 0x2EBFEBA}));

  ShapeSpec log;
  log.kind = PathShape{{{0.5, 0, 0.5, 0.5}, {0.5, 2, 0.5, 0.5}}};
  log.material = kWood;
  const Schematic trunk = built({log});
  // The round ends reach half a block past both points. Block -1 has its top layer filled and also
  // its middle cell (bit 13), whose centre at y = -0.5 is exactly 0.5 from the end: a cell at the
  // radius counts. Block 2 mirrors this with its bottom layer.
  const std::vector<SchematicBlock> want = {
      {0, -1, 0, kWood, 0x703A1C0}, {0, 0, 0, kWood, 0x7FFFFFF}, {0, 1, 0, kWood, 0x7FFFFFF}, {0, 2, 0, kWood, 0x1C2E07}};
  EXPECT_EQ(trunk.blocks, want);
  EXPECT_EQ(trunk.min_dy, -1);
  EXPECT_EQ(trunk.max_dy, 2);
  // The same shapes give the same schematic.
  EXPECT_EQ(built({log}).blocks, want);

  // Two equal points: the ball of the radius around them.
  ShapeSpec dot;
  dot.kind = PathShape{{{0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}}};
  dot.material = kWood;
  EXPECT_EQ(built({dot}).blocks, ball.blocks);

  // The cell centres nearest to a block corner are sqrt(3)/6 = 0.289 away, so a radius of 0.1
  // covers none. Here that is an empty schematic, not an error.
  EXPECT_TRUE(built({ellipsoid(0, 0, 0, 0.1)}).blocks.empty());
  EXPECT_TRUE(built({cells(0, 0, 0, 0, kWood)}).blocks.empty());
  // Bits 27 to 31 name no cell and are dropped, which leaves bit 0.
  EXPECT_EQ(built({cells(0, 0, 0, 0xF8000001, kWood)}).blocks,
            (std::vector<SchematicBlock>{{0, 0, 0, kWood, 1}}));
  EXPECT_EQ(rough_step(0, 0, 0), -4);
}

TEST(ShapeSchematic, PrioritiesDecideEachCell) {
  // Equal priorities: the later shape wins; a higher one wins wherever it stands.
  EXPECT_EQ(built({cells(0, 0, 0, 0x7FFFFFF, kWood), cells(0, 0, 0, 0x7FFFFFF, kLeaves)}).blocks,
            (std::vector<SchematicBlock>{{0, 0, 0, kLeaves, 0x7FFFFFF}}));
  EXPECT_EQ(built({cells(0, 0, 0, 0x7FFFFFF, kWood, 1), cells(0, 0, 0, 0x7FFFFFF, kLeaves)}).blocks,
            (std::vector<SchematicBlock>{{0, 0, 0, kWood, 0x7FFFFFF}}));
  // Two materials in a block: the one in the lower cell first; air carves.
  EXPECT_EQ(built({cells(1, 0, 0, 0x7FFFFFF, kWood), cells(1, 0, 0, 0x6, kAir, 2), cells(-1, 2, 0, 1, kLeaves)}).blocks,
            (std::vector<SchematicBlock>{{-1, 2, 0, kLeaves, 1}, {1, 0, 0, kWood, 0x7FFFFF9}, {1, 0, 0, kAir, 0x6}}));
}

TEST(ShapeSchematic, RefusesShapesWithoutBound) {
  const double inf = std::numeric_limits<double>::infinity();
  ShapeSpec far_path;
  far_path.kind = PathShape{{{0, 0, 0, 1}, {1e9, 0, 0, 1}}};
  // The ball of radius 60 stays within 128 blocks, but its box is 120 blocks or 360 cells a side,
  // and 360^3 = 46656000 cells is over the limit.
  struct Case {
    const char* name;
    ShapeSpec shape;
    std::string problem;
  } cases[] = {
      {"a far ball", ellipsoid(0, 0, 0, 1e9), "it reaches more than 128 blocks from the root"},
      {"an endless ball", ellipsoid(0, 0, 0, inf), "it reaches more than 128 blocks from the root"},
      {"a far block", cells(0, 129, 0, 1, kWood), "it reaches more than 128 blocks from the root"},
      {"a long path", far_path, "it reaches more than 128 blocks from the root"},
      {"a wide ball", ellipsoid(0, 0, 0, 60),
       "its box holds more than 16777216 cells; cut it into smaller shapes"},
  };
  for (const Case& c : cases) {
    // A good ball goes first, so the 2 in the error shows that shapes are counted from one.
    auto s = Schematic::from_shapes({ellipsoid(0, 0, 0, 1), c.shape});
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), (ShapeError{2, c.problem})) << c.name;
  }
  // The farthest block allowed still passes.
  EXPECT_EQ(built({cells(-128, 128, 0, 1, kWood)}).blocks.size(), 1u);
}

struct SchematicScript : ::testing::Test {
  detgen::testing::GenVm gen;
};

TEST_F(SchematicScript, BuildsFromBlockLists) {
  const std::string element = "schematic: every block is `{dx, dy, dz, material, mask}`; entry ";
  const std::string mask = "schematic: a block's mask is a 27-bit cell mask, at least one cell";
  // Reading stops at the first nil, so a list that starts with one has no blocks. Entries are not
  // merged: two materials on the same cell count as 2. A bad mask is reported even when dx is
  // missing. An offset of 2^32 + 5 passes the 128 limit, as its low 32 bits are 5.
  struct Case {
    const char* code;
    std::string result;  // a value, an exact error, or "" for an argument error
  } cases[] = {
      {"return game.schematic{}:len()", "schematic: no blocks"},
      {"return game.schematic{nil, {0, 0, 0, 1, 1}}:len()", "schematic: no blocks"},
      {"return game.schematic{{0, 0, 0, 1, 1}, nil, {1, 1, 1, 1, 1}}:len()", "1"},
      {"return game.schematic{{0, 0, 0, 1, 1}, {0, 0, 0, 2, 1}}:len()", "2"},
      {"return game.schematic{{0, 0, 0, 1}}", element + "5 (mask) is missing or not an integer"},
      {"return game.schematic{{0, 'up', 0, 1, 1}}", element + "2 (dy) is missing or not an integer"},
      {"return game.schematic{{0, 0, 0, 1.5, 1}}", element + "4 (material) is missing or not an integer"},
      {"return game.schematic{{0, 0, 0, 1, 0}}", mask},
      {"return game.schematic{{0, 0, 0, 1, 0x8000000}}", mask},
      {"return game.schematic{{[2] = 0, [3] = 0, [4] = 1, [5] = 0}}", mask},
      {"return game.schematic{{0, 0, 0, 1, 0x7FFFFFF, 'extra'}}:len()", "1"},
      {"return game.schematic{{1, 2, 3, 65536 + 7, 1}}:len()", "1"},
      {"return game.schematic{{0, -129, 0, 1, 1}}",
       "schematic: block 1 lies 129 blocks from the root, and a schematic reaches at most 128"},
      {"return game.schematic{{0, 0, 0, 1, 1}, {1000000000, 0, 0, 1, 1}}",
       "schematic: block 2 lies 1000000000 blocks from the root, and a schematic reaches at most 128"},
      {"return game.schematic{{2^32 + 5, 0, 0, 1, 1}}:len()", "1"},
      {"return game.schematic(5)", ""},
      {"return game.schematic{5}", ""},
  };
  for (const Case& c : cases) {
    gen.expect_outcome(c.code, c.result);
  }
}

TEST_F(SchematicScript, CutsShapesAndNamesTheShapeAtFault) {
  const std::string p = "schematic_shapes: shape 2: ";
  // Covers one block in one material and ends in a comma, so the shape under test can follow it as
  // number 2. A result of "1" therefore means that the second shape added nothing, as for the path
  // of radius zero.
  const std::string good = "{kind = 'ellipsoid', material = 1, centre = {0.5, 0.5, 0.5}, radii = {0.5, 0.5, 0.5}}, ";
  struct Case {
    std::string shape;
    std::string result;
  } cases[] = {
      {"{kind = 'cells', material = 2, at = {-0.5, 0, 0}, mask = 1}", "2"},
      {"{kind = 'cells', at = {0, 0, 0}, mask = 1}", p + "`material` is a block id"},
      {"{kind = 'cells', material = 65536, at = {0, 0, 0}, mask = 1}", p + "`material` is a block id"},
      {"{material = 1}", p + "`kind` is \"path\", \"ellipsoid\" or \"cells\""},
      {"{kind = 'Path', material = 1}", p + "no shape called `Path`"},
      {"{kind = 'path', material = 1, points = 3}", p + "`points` is a list"},
      {"{kind = 'path', material = 1, points = {{0, 0, 0}, {1, 1, 1, 1}}}", p + "every point is `{x, y, z, r}`"},
      {"{kind = 'path', material = 1, points = {{0, 0, 0, 1}}}", p + "a path needs two points at least"},
      {"{kind = 'path', material = 1, points = {{0, 0, 0, 0}, {0, 1, 0, 0}}}", "1"},
      {"{kind = 'ellipsoid', material = 1, centre = {0, 0}, radii = {1, 1, 1}}", p + "`centre` is three numbers"},
      {"{kind = 'ellipsoid', material = 1, centre = {0, 0, 0}}", p + "`radii` is three numbers"},
      {"{kind = 'ellipsoid', material = 1, centre = {0, 0, 0}, radii = {1, 0, 1}}", p + "every radius is above zero"},
      {"{kind = 'cells', material = 1, at = {0, 0, 0}, mask = -1}", p + "`mask` is a 27-bit cell mask"},
      {"{kind = 'cells', material = 1, at = {0, 0, 0}, mask = 2^32}", p + "`mask` is a 27-bit cell mask"},
      {"{kind = 'cells', material = 1, at = {0, 0}, mask = 1}", p + "`at` is three numbers"},
      {"{kind = 'ellipsoid', material = 1, centre = {0, 0, 0}, radii = {1e9, 1, 1}}",
       p + "it reaches more than 128 blocks from the root"},
      {"{kind = 'cells', material = 1, at = {0, 0, 0}, mask = 1, priority = 'high'}", ""},
      {"{kind = 'cells', material = 1, at = {0, 0, 0}, mask = 1, rough = {}}", ""},
      {"{kind = 'ellipsoid', material = 1, centre = {0, 'x', 0}, radii = {1, 1, 1}}", ""},
      {"7", ""},
  };
  for (const Case& c : cases) {
    const std::string code = "return game.schematic_shapes{" + good + c.shape + "}:len()";
    gen.expect_outcome(code, c.result);
  }
  // from_shapes accepts an empty result, but the script call refuses it, both for an empty list
  // and for shapes too small to reach a cell centre.
  EXPECT_EQ(gen.error("game.schematic_shapes{}"), "schematic_shapes: the shapes cover no cell");
  EXPECT_EQ(gen.error("game.schematic_shapes{{kind = 'ellipsoid', material = 1, centre = {0, 0, 0}, "
                      "radii = {0.1, 0.1, 0.1}}}"),
            "schematic_shapes: the shapes cover no cell");
}

}  // namespace
}  // namespace varnok
