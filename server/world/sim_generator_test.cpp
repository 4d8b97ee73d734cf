/*
 * Checks the generator in its three situations: no VM, a working mod and a mod that raises an
 * error. Small inline scripts play the mods, and the log is captured to see how a failure is
 * reported.
 */
#include "server/world/sim_generator.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/test_support.h"

namespace varnok::world {
namespace {

constexpr ChunkPos kPos{2, -1, 5};

// Compares contents only; the position is checked separately where it matters.
bool is_air(const Chunk& chunk) { return chunk.parts() == Chunk::uniform(kPos, 0).parts(); }

TEST(SimGenerator, WithoutAVmAnswersAirAndNeutralLooks) {
  SimGenerator gen(nullptr);
  GeneratedTerrain t = gen.generate_with_fluid("overworld", 1, kPos);
  EXPECT_TRUE(is_air(t.chunk));
  EXPECT_EQ(t.chunk.pos(), kPos);
  EXPECT_FALSE(t.fluid);
  EXPECT_FALSE(t.failed);  // nothing went wrong: the world simply has no generators
  EXPECT_EQ(gen.chunk_tint("overworld", 1, kPos), Tint{});
  EXPECT_FALSE(gen.chunk_fog("overworld", 1, kPos));
  // With no VM there is no set to change, so this must do nothing rather than dereference null.
  gen.disable_mod("m");
  EXPECT_TRUE(gen.disabled_mods().empty());
}

TEST(SimGenerator, RunsTheModsGeneratorsAndTinters) {
  script::ModVm vm = script::testing::new_vm();
  // The script sets a single block to material 9 and leaves the rest of the buffer alone, so block
  // (0, 0, 0) must still read as air.
  script::testing::load(vm, "m", R"(
    game.register_on_generate(function(buf, p) buf:set_block(3, 4, 5, 9) end)
    game.register_chunk_tint(function(p) return 1.0, 0.5, 0 end))");
  SimGenerator gen(&vm);
  GeneratedTerrain t = gen.generate_with_fluid("overworld", 7, kPos);
  EXPECT_FALSE(t.failed);
  EXPECT_EQ(t.chunk.block_cells({3, 4, 5})[0], 9);
  EXPECT_EQ(t.chunk.block_cells({0, 0, 0})[0], 0);
  // A tint of 1.0 is stored as 128, so 0.5 becomes 64 and 0 stays 0.
  EXPECT_EQ(gen.chunk_tint("overworld", 7, kPos), (Tint{128, 64, 0}));
}

TEST(SimGenerator, AFailedGenerationIsLoggedAndMarkedSoItIsNeverSaved) {
  script::ModVm vm = script::testing::new_vm();
  script::testing::load(vm, "bad", R"(game.register_on_generate(function() error("boom") end))");
  SimGenerator gen(&vm);
  log::Capture capture;
  GeneratedTerrain t = gen.generate_with_fluid("overworld", 7, kPos);
  EXPECT_TRUE(t.failed);
  EXPECT_TRUE(is_air(t.chunk));
  // Counts matching events whatever their level, since a mod's own failure is logged here at a
  // lower level than a VM fault.
  int warnings = 0;
  for (const log::Event& e : capture.events())
    if (e.message.starts_with("chunk generation failed, falling back to air: ")) {
      ++warnings;
      EXPECT_EQ(e.target, "varnok_server::world");
      EXPECT_EQ(e.field("pos"), "(2, -1, 5)");
    }
  EXPECT_EQ(warnings, 1);
  // The VM disabled the mod because of its error; nothing in this test calls `disable_mod`.
  EXPECT_EQ(gen.disabled_mods(), std::vector<std::string>{"bad"});

  // The mod is disabled now, so the next chunk generates as plain air.
  EXPECT_FALSE(gen.generate_with_fluid("overworld", 7, kPos).failed);
}

}  // namespace
}  // namespace varnok::world
