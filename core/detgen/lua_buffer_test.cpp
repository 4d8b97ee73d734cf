/*
 * Drives the buffer bindings through Lua snippets and checks the result on the C++ side. The
 * fixture and the script share one buffer, so a script's write can be read back directly as blocks
 * or cells. The cases cover refused arguments, number conversion, the switch between coarse and
 * expanded storage, and world writes at chunk borders.
 */
#include "core/detgen/lua_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/detgen/lua_test_support.h"

namespace varnok::detgen {
namespace {

constexpr MaterialId kSlab = 9;

struct BufferScript : ::testing::Test {
  testing::GenVm gen;
  std::shared_ptr<ChunkBuffer> buffer;

  void use_chunk(ChunkPos pos) {
    buffer = std::make_shared<ChunkBuffer>(pos, 42, kAir, ChunkBuffer::Shapes{{kSlab, 0x1C0E07}},
                                           std::vector<MaterialId>{}, ChunkBuffer::Fluids{});
    // The handle copies the shared pointer, so the script writes to the buffer the fixture reads.
    // Calling use_chunk again replaces both.
    gen.set_global("m", "buf", [&](lua_State* L) { lua::push_object<BufferHandle>(L, BufferHandle{buffer}); });
  }
  void SetUp() override { use_chunk({0, 0, 0}); }

  // Reads only cell 0 of the block, which is enough for uniform blocks; shaped ones need cell().
  MaterialId block(int x, int y, int z) const { return buffer->block_cells({x, y, z})[0]; }
  MaterialId cell(int x, int y, int z) const {
    // Cells are indexed x first, then y, then z. Cell (14, 16, 18) lies in block (4, 5, 6) at
    // offsets 2, 1, 0, which is index 2 + 3 * 1 = 5.
    return buffer->block_cells({x / 3, y / 3, z / 3})[size_t(x % 3 + 3 * (y % 3) + 9 * (z % 3))];
  }
};

TEST_F(BufferScript, RefusedCoordinatesLeaveTheBufferAsItWas) {
  struct Case {
    const char* code;
    const char* message;  // exact, or empty for an argument error of the bindings
  };
  const Case cases[] = {
      {"buf:set_block(16, 0, 0, 1)", "block (16, 0, 0) is outside the chunk"},
      {"buf:set_block(0, 0, 4294967295, 1)", "block (0, 0, 4294967295) is outside the chunk"},
      {"buf:set_subnode(0, 0, 0, 3, 0, 0, 1)", "sub-node (3, 0, 0) is outside the 3x3x3 block"},
      {"buf:set_subnode(0, 0, 0, 0, 0, 17, 1)", "sub-node (0, 0, 17) is outside the 3x3x3 block"},
      // Block coordinates are tested first.
      {"buf:set_subnode(16, 0, 0, 3, 0, 0, 1)", "block (16, 0, 0) is outside the chunk"},
      {"buf:set_block(-1, 0, 0, 1)", ""},
      {"buf:set_block(0, 0, 0, 65536)", ""},
      {"buf:set_block(0, 0, 0)", ""},
      {"buf:set_block(0, 0, 0, 'stone')", ""},
      {"buf:set_block(0/0, 0, 0, 1)", ""},
      {"buf:set_subnode(0, 0, 0, 0, 0, 0, -1)", ""},
      {"buf:set_world(2147483648, 0, 0, 1)", ""},
      {"buf:set_subnode_world(0, 0, 0)", ""},
      {"buf:fill_all(-2)", ""},
      {"buf.set_block({}, 0, 0, 0, 1)", ""},
  };
  for (const Case& c : cases) {
    const std::string got = gen.error(c.code);
    if (*c.message != '\0') {
      EXPECT_EQ(got, c.message) << c.code;
    } else {
      EXPECT_NE(got.find("bad argument"), std::string::npos) << c.code << ": " << got;
    }
    // Checked after each case because all cases share one buffer, so a write that slipped through
    // is pinned to its snippet.
    EXPECT_FALSE(buffer->is_expanded()) << c.code;
    EXPECT_EQ(block(0, 0, 0), kAir) << c.code;
  }
}

TEST_F(BufferScript, ArgumentsConvertLikeTheBindingLayer) {
  struct Case {
    const char* args;
    LocalBlockPos at;
  };
  const Case cases[] = {
      {"15, 15, 15, 7", {15, 15, 15}},
      {"3.7, 0, 0, 7", {3, 0, 0}},
      {"-0.5, 1, 0, 7", {0, 1, 0}},  // cut toward zero, then unsigned
      {"'2', ' 3 ', '0x4', 7.9", {2, 3, 4}},
  };
  // Every case writes material 7, the last one from 7.9, and the reset to air keeps an earlier
  // write from satisfying a later check.
  for (const Case& c : cases) {
    buffer->fill_all(kAir);
    gen.ok(std::string("buf:set_block(") + c.args + ")");
    EXPECT_EQ(buffer->block_cells(c.at), BlockCells::filled(7)) << c.args;
  }
}

TEST_F(BufferScript, LocalWrites) {
  EXPECT_EQ(gen.ok("return buf:is_expanded()"), "false");
  gen.ok("buf:set_block(1, 2, 3, 5)");
  EXPECT_EQ(block(1, 2, 3), 5);
  EXPECT_EQ(gen.ok("return buf:is_expanded()"), "false");
  // A cell write of air still expands.
  gen.ok("buf:set_subnode(4, 5, 6, 2, 1, 0, 0)");
  EXPECT_EQ(gen.ok("return buf:is_expanded()"), "true");
  // Same sub-node as the air write above: 3 * 4 + 2, 3 * 5 + 1 and 3 * 6 + 0 give cell (14, 16,
  // 18).
  gen.ok("buf:set_subnode(4, 5, 6, 2, 1, 0, 8)");
  EXPECT_EQ(cell(14, 16, 18), 8);
  // fill_all discards the cells and the buffer is coarse again.
  gen.ok("buf:fill_all(3)");
  EXPECT_EQ(gen.ok("return buf:is_expanded()"), "false");
  EXPECT_EQ(block(4, 5, 6), 3);
  // A shaped material expands the buffer and leaves the rest of the block air.
  gen.ok("buf:set_block(0, 0, 0, 9)");
  EXPECT_EQ(gen.ok("return buf:is_expanded()"), "true");
  EXPECT_EQ(cell(0, 0, 0), kSlab);
  EXPECT_EQ(cell(0, 1, 0), kAir);
}

TEST_F(BufferScript, WorldWritesLandOnlyInTheirChunk) {
  EXPECT_EQ(gen.ok("return buf:set_world(15, 0, 0, 4)"), "true");
  EXPECT_EQ(block(15, 0, 0), 4);
  EXPECT_EQ(gen.ok("return buf:set_world(16, 0, 0, 4)"), "false");
  EXPECT_EQ(gen.ok("return buf:set_world(-1, 0, 0, 4)"), "false");
  // A chunk spans 16 * 3 = 48 cells per axis, so cell 48 is the first one past chunk 0.
  EXPECT_EQ(gen.ok("return buf:set_subnode_world(48, 0, 0, 4)"), "false");
  // The refused sub-node write must not have expanded the buffer either.
  EXPECT_FALSE(buffer->is_expanded());
  EXPECT_EQ(gen.ok("return buf:set_subnode_world(3, 0, 0, 6)"), "true");
  EXPECT_EQ(buffer->block_cells({1, 0, 0})[0], 6);  // cell 0 of block 1
  EXPECT_EQ(buffer->block_cells({1, 0, 0})[1], kAir);

  // Chunk -1 covers blocks -16 to -1 and cells -48 to -1, so block -1 maps to local 15 and cell -1
  // to local 47. Division that rounds toward zero would put both in chunk 0.
  use_chunk({-1, 0, 0});
  EXPECT_EQ(gen.ok("return buf:set_world(-1, 5, 0, 4)"), "true");
  EXPECT_EQ(block(15, 5, 0), 4);
  EXPECT_EQ(gen.ok("return buf:set_subnode_world(-1, 0, 0, 6)"), "true");
  EXPECT_EQ(cell(47, 0, 0), 6);
  // A shaped material written by world position keeps its shape.
  EXPECT_EQ(gen.ok("return buf:set_world(-16, 0, 0, 9)"), "true");
  EXPECT_EQ(cell(0, 0, 0), kSlab);
  EXPECT_EQ(cell(0, 2, 0), kAir);
}

}  // namespace
}  // namespace varnok::detgen
