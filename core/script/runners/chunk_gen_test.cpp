/*
 * Drives chunk generation and chunk tinting through a script VM, with mods given as short Lua
 * strings. A test loads mods, asks the VM for a chunk or a tint, then checks the cells or colour,
 * the error, the VM's list of disabled mods and, in places, the captured log. Failures carry over:
 * a mod disabled by one call is left out of the next on the same VM, so the order of calls within
 * a test matters. Tests of time replace real waiting with a test clock that Lua functions move,
 * and those with two workers join their ledgers before the first chunk.
 */
#include "core/script/runners/chunk_gen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>
#include <string>

#include "core/log.h"
#include "core/script/mod_vm.h"
#include "core/script/registry_readers.h"
#include "core/script/test_support.h"

namespace varnok::script {
namespace {

using testing::eval_ok;
using testing::load;
using testing::new_vm;

// Three different coordinates, one of them negative, so a swapped axis or a lost sign shows up in
// the position table tests.
constexpr ChunkPos kPos{1, -2, 3};

// Reads cell 0 of the block alone; a block filled in part can pass, so tests that care about the
// other cells call block_cells themselves.
MaterialId block_at(const Chunk& chunk, int32_t x, int32_t y, int32_t z) { return chunk.block_cells({x, y, z})[0]; }

// Compares whole chunk contents with a newly built uniform chunk, so one stray write anywhere
// fails it. Pass the position the chunk was made for if it isn't kPos.
bool is_uniform(const Chunk& chunk, MaterialId material, ChunkPos pos = kPos) {
  return chunk.parts() == Chunk::uniform(pos, material).parts();
}

// A failure is recorded without ending the test, since the fatal gtest macros can't be used in a
// function that returns a value. The caller then gets an all-air chunk and goes on.
GeneratedChunk generated(ModVm& vm, std::string_view domain = "overworld", ChunkPos pos = kPos) {
  auto chunk = vm.generate_chunk(domain, 42, pos, kAir);
  EXPECT_TRUE(chunk.ok()) << chunk.error().debug();
  if (!chunk.ok()) return GeneratedChunk{Chunk::uniform(pos, kAir), std::nullopt};
  // Moves the chunk out of the result, which must not be read afterwards.
  return std::move(chunk).value();
}

TEST(GenerateChunk, WithoutGeneratorsEveryBlockIsTheFill) {
  ModVm vm = new_vm();
  load(vm, "m", "");
  GeneratedChunk chunk = generated(vm);
  EXPECT_TRUE(is_uniform(chunk.chunk, kAir));
  EXPECT_EQ(chunk.chunk.pos(), kPos);
  EXPECT_FALSE(chunk.fluid);

  // A fill other than air shows that the argument itself reaches the cells, not a built-in
  // default.
  auto filled = vm.generate_chunk("overworld", 42, kPos, 7);
  ASSERT_TRUE(filled.ok());
  EXPECT_TRUE(is_uniform(filled->chunk, 7));
}

TEST(GenerateChunk, OverworldGeneratorsRunInLoadOrderOnOneBuffer) {
  ModVm vm = new_vm();
  load(vm, "first", R"(game.register_on_generate(function(buf, p)
    buf:set_block(0, 0, 0, 5)
    buf:set_subnode(1, 0, 0, 0, 0, 0, 5)
  end))");
  // Sees what the first wrote, and overwrites a block of it.
  load(vm, "second", R"(game.register_on_generate(function(buf, p)
    if buf:is_expanded() then buf:set_block(2, 0, 0, 6) end
    buf:set_block(0, 0, 0, 6)
  end))");
  GeneratedChunk chunk = generated(vm);
  // Both mods write this block, 5 and then 6; the 6 shows that the mod loaded later ran later.
  EXPECT_EQ(block_at(chunk.chunk, 0, 0, 0), 6);
  // Written only if the second mod found the buffer already expanded, so it proves that both were
  // handed the same buffer.
  EXPECT_EQ(block_at(chunk.chunk, 2, 0, 0), 6);
  // The subnode write touches one cell: cell 0 holds 5 while cell 1 of the same block keeps the
  // fill.
  EXPECT_EQ(chunk.chunk.block_cells({1, 0, 0})[0], 5);
  EXPECT_EQ(chunk.chunk.block_cells({1, 0, 0})[1], kAir);
  EXPECT_EQ(block_at(chunk.chunk, 3, 0, 0), kAir);
}

TEST(GenerateChunk, GeneratorsGetThePositionTable) {
  ModVm vm = new_vm();
  load(vm, "m", "game.register_on_generate(function(buf, p) seen = p end)");
  // Lua integers are signed 64-bit, so a seed with all bits set arrives as -1. It must stay an
  // integer: as a float it would lose its low bits.
  ASSERT_TRUE(vm.generate_chunk("overworld", 0xFFFFFFFFFFFFFFFF, kPos, kAir).ok());
  EXPECT_EQ(eval_ok(vm, "m", "return seen.x .. ',' .. seen.y .. ',' .. seen.z"), "1,-2,3");
  EXPECT_EQ(eval_ok(vm, "m", "return math.type(seen.seed) .. ' ' .. seen.seed"), "integer -1");
  EXPECT_EQ(eval_ok(vm, "m", "return seen.domain"), "overworld");
  // The five are x, y, z, seed and domain; a field added to the table must be counted here.
  EXPECT_EQ(eval_ok(vm, "m", "local n = 0 for _ in pairs(seen) do n = n + 1 end return n"), "5");
}

TEST(GenerateChunk, OtherDomainsRunOnlyTheirTemplatesGenerator) {
  ModVm vm = new_vm();
  load(vm, "world", "game.register_on_generate(function(buf) buf:fill_all(1) end)");
  load(vm, "caves", R"(
    game.register_domain{id = 'cave', generator = function(buf, p) buf:set_block(0, 0, 0, 9) seen = p.domain end}
    game.register_domain{id = 'void'}
  )");
  // The part after the slash names an instance: both names run the generator registered for
  // `cave`, and the generator sees the full name, suffix included.
  for (std::string_view domain : {"caves:cave", "caves:cave/17"}) {
    GeneratedChunk chunk = generated(vm, domain);
    EXPECT_EQ(block_at(chunk.chunk, 0, 0, 0), 9) << domain;
    EXPECT_EQ(block_at(chunk.chunk, 1, 0, 0), kAir) << domain;
    EXPECT_EQ(eval_ok(vm, "caves", "return seen"), domain);
  }
  // A domain without a generator and a domain nobody registered both give the plain fill. A 1 here
  // would mean that the overworld generator had leaked into them.
  for (std::string_view domain : {"caves:void", "caves:void/1", "nobody:registered"}) {
    EXPECT_TRUE(is_uniform(generated(vm, domain).chunk, kAir)) << domain;
  }
  EXPECT_TRUE(is_uniform(generated(vm).chunk, 1));
}

// The failing mod sits between two good ones and writes a block before it fails, so the test can
// tell a lost chunk from a half-made one and check that both neighbours keep working.
TEST(GenerateChunk, AFailingGeneratorFailsTheChunkAndIsDisabled) {
  struct Case {
    std::string_view body;
    ScriptError::Kind kind;
  };
  const Case cases[] = {
      {"error('no terrain today')", ScriptError::Kind::Runtime},
      {"while true do end", ScriptError::Kind::BudgetExceeded},
  };
  for (const Case& c : cases) {
    // The small instruction budget is what ends the endless loop of the second case.
    ModVm vm = new_vm(100'000);
    load(vm, "ground", "game.register_on_generate(function(buf) buf:fill_all(1) end)");
    load(vm, "bad", "game.register_on_generate(function(buf) buf:set_block(0, 0, 0, 2) " + std::string(c.body) + " end)");
    load(vm, "late", "game.register_on_generate(function(buf) buf:set_block(1, 0, 0, 3) end)");

    // Capturing starts after the loads, so the single event expected below can only come from the
    // generation call.
    log::Capture capture;
    auto failed = vm.generate_chunk("overworld", 42, kPos, kAir);
    ASSERT_FALSE(failed.ok()) << c.body;
    EXPECT_EQ(failed.error().kind, c.kind) << c.body;
    EXPECT_EQ(failed.error().mod_id, "bad");
    EXPECT_EQ(failed.error().context, "on_generate");
    EXPECT_TRUE(vm.disabled_mods()->contains("bad"));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    const log::Event& event = events[0];
    EXPECT_EQ(event.level, log::Level::Error);
    EXPECT_EQ(event.message, "disabling mod after generation failure");
    EXPECT_EQ(event.field("mod_id"), "bad");
    EXPECT_EQ(event.field("error"), failed.error().message());

    // The next chunk is made without the disabled mod, and the later ones run again.
    GeneratedChunk next = generated(vm);
    // The 1 comes from `ground`; a 2 would mean that the failed mod's write had survived or that
    // the mod had run again.
    EXPECT_EQ(block_at(next.chunk, 0, 0, 0), 1) << c.body;
    EXPECT_EQ(block_at(next.chunk, 1, 0, 0), 3) << c.body;
  }
}

// A generation worker's VM keeps its own count of deadline stops: a generator
// that runs into the deadline at every chunk makes no chunk once, twice, and
// is disabled at the third, so that the chunks after it are made without it.
TEST(GenerateChunk, AGeneratorTheDeadlineKeepsStoppingIsDisabled) {
  testing::TestBudgetClock clock;
  ModVm vm = new_vm(ModVm::kServerBudget);
  // Raw Lua API calls can raise errors, so they run under protect, which turns an error into a
  // result to be checked.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  // Time jumps inside a native function, where no Lua instructions are counted.
                  // The loop after `time_passes()` in the mod gives the VM instructions at which
                  // to notice the passed deadline.
                  testing::TestBudgetClock::advance(std::chrono::seconds(3));
                  return 0;
                });
                lua_setglobal(L, "time_passes");
              }).ok());
  load(vm, "ground", "game.register_on_generate(function(buf) buf:fill_all(1) end)");
  load(vm, "slow", "game.register_on_generate(function(buf) time_passes() for i = 1, 100000 do end end)");
  for (int chunk = 1; chunk <= 3; ++chunk) {
    auto failed = vm.generate_chunk("overworld", 42, kPos, kAir);
    ASSERT_FALSE(failed.ok()) << chunk;
    EXPECT_EQ(failed.error().kind, ScriptError::Kind::BudgetExceeded);
    // Expects false, false, true: the first two stops lose their chunk but leave the mod enabled.
    EXPECT_EQ(vm.disabled_mods()->contains("slow"), chunk == 3) << chunk;
  }
  auto reasons = vm.disabled_mods()->entries();
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].reason.find("ran into their deadline 3 times"), std::string::npos) << reasons[0].reason;
  GeneratedChunk next = generated(vm);
  EXPECT_EQ(block_at(next.chunk, 0, 0, 0), 1);
}

// The world's generation workers share one ledger: a generator whose chunks
// take far more thread CPU time than its instruction budget allows, on average
// over ten seconds, is disabled with a reason that says so, once its chunks
// took a second together, even when no worker alone saw that much. One that
// keeps within the share generates on.
TEST(GenerateChunk, AGeneratorFarPastItsChunkShareIsDisabledWhicheverWorkersRanIt) {
  using std::chrono::milliseconds;
  testing::TestBudgetClock clock;
  struct Case {
    const char* what;
    milliseconds cpu;  // each chunk's
    int chunks;
    // The number of the chunk, counted from 1, whose generation fails and disables the mod; empty
    // if that must not happen.
    std::optional<int> disabled_at;
  };
  // At 1200 ms the first chunk already passes one second. At 300 ms the sums are 300, 600, 900 and
  // 1200, so the fourth does. At 200 ms the sum passes a second too, but the average stays within
  // the share, so sixty chunks go through.
  const std::vector<Case> cases = {
      {"over a second a chunk", milliseconds(1200), 3, 1},
      {"300 ms a chunk", milliseconds(300), 8, 4},
      {"200 ms a chunk", milliseconds(200), 60, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<ModVm> workers;
    for (int i = 0; i < 2; ++i) {
      // Adding the second worker may move the first in memory, so no reference to a worker may be
      // kept across this line; each pass goes through back().
      workers.push_back(new_vm(ModVm::kServerBudget));
      const auto cpu = c.cpu;
      ASSERT_TRUE(lua::protect(workers.back().lua(), [cpu](lua_State* L) {
                    lua::push_function(L, [cpu](lua_State*) {
                      testing::TestBudgetClock::spend_cpu(cpu);
                      return 0;
                    });
                    lua_setglobal(L, "work");
                  }).ok());
      load(workers.back(), "ground", "game.register_on_generate(function(buf) buf:fill_all(1) end)");
      load(workers.back(), "slow", "game.register_on_generate(function(buf) work() end)");
    }
    // Sharing has to come before the first chunk, or the CPU time of the two workers would be
    // counted apart.
    workers[1].share_ledger(workers[0].ledger());
    log::Capture capture;
    std::optional<int> disabled_at;
    for (int chunk = 1; chunk <= c.chunks; ++chunk) {
      // Odd chunks go to worker 1 and even ones to worker 0. In the 300 ms case each has spent
      // just 600 ms when the fourth chunk is judged, so only the joint sum can explain the
      // verdict.
      ModVm& vm = workers[static_cast<size_t>(chunk % 2)];
      auto made = vm.generate_chunk("overworld", 42, kPos, kAir);
      if (!made.ok()) {
        EXPECT_EQ(made.error().kind, ScriptError::Kind::BudgetExceeded) << c.what;
        // One mod may cost one chunk at most: a second failure after it was disabled is an error.
        EXPECT_FALSE(disabled_at) << c.what;
        disabled_at = chunk;
        EXPECT_TRUE(vm.disabled_mods()->contains("slow")) << c.what;
        auto reasons = vm.disabled_mods()->entries();
        ASSERT_EQ(reasons.size(), 1u) << c.what;
        EXPECT_NE(reasons[0].reason.find("a chunk on average"), std::string::npos) << reasons[0].reason;
        // As the tick spreads it to every worker.
        for (ModVm& other : workers) other.disabled_mods()->disable("slow");
      }
      // Runs between calls, so it moves the averaging window along without using up a generator's
      // deadline.
      testing::TestBudgetClock::advance(milliseconds(100));
    }
    EXPECT_EQ(disabled_at, c.disabled_at) << c.what;
    EXPECT_FALSE(workers[0].disabled_mods()->contains("ground")) << c.what;
    EXPECT_EQ(capture.with_message("disabling mod after generation failure").size(), c.disabled_at ? 1u : 0u);
  }
}

// Deadline stops of one generator in different workers add up.
TEST(GenerateChunk, DeadlineStopsAreCountedAcrossTheWorkers) {
  testing::TestBudgetClock clock;
  std::vector<ModVm> workers;
  for (int i = 0; i < 2; ++i) {
    workers.push_back(new_vm(ModVm::kServerBudget));
    ASSERT_TRUE(lua::protect(workers.back().lua(), [](lua_State* L) {
                  lua::push_function(L, [](lua_State*) {
                    testing::TestBudgetClock::advance(std::chrono::seconds(3));
                    return 0;
                  });
                  lua_setglobal(L, "time_passes");
                }).ok());
    load(workers.back(), "slow", "game.register_on_generate(function(buf) time_passes() for i = 1, 100000 do end end)");
  }
  workers[1].share_ledger(workers[0].ledger());
  // Worker 1 sees two stops of its own; the third in the count is worker 0's, so the limit is
  // reached only if they are added up.
  const int order[] = {0, 1, 1};
  for (int turn = 0; turn < 3; ++turn) {
    ModVm& vm = workers[static_cast<size_t>(order[turn])];
    EXPECT_FALSE(vm.generate_chunk("overworld", 42, kPos, kAir).ok());
    EXPECT_EQ(vm.disabled_mods()->contains("slow"), turn == 2) << turn;
  }
  // The ledger is shared but the list of disabled mods is not: only the worker where the third
  // stop fell disables the mod.
  EXPECT_FALSE(workers[0].disabled_mods()->contains("slow"));
}

TEST(GenerateChunk, ADomainGeneratorOfADisabledModLeavesTheFill) {
  ModVm vm = new_vm();
  load(vm, "caves", "game.register_domain{id = 'cave', generator = function(buf) error('collapsed') end}");
  // The error disables the mod, and the same request then succeeds with nothing but the fill, as
  // if the domain had no generator.
  EXPECT_FALSE(vm.generate_chunk("caves:cave/1", 42, kPos, kAir).ok());
  EXPECT_TRUE(is_uniform(generated(vm, "caves:cave/1").chunk, kAir));
}

// Overwrites the registered function with a number behind the mod's back. The call must fail as
// the VM's own fault and leave the mod enabled, unlike an error raised by the mod's code.
TEST(GenerateChunk, AGeneratorThatIsNotAFunctionIsAVmFailureNotTheMods) {
  ModVm vm = new_vm();
  load(vm, "m", "game.register_on_generate(function() end)");
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua_pushinteger(L, 5);
                lua::set_named(L, "varnok.on_generate.m");
              }).ok());
  auto failed = vm.generate_chunk("overworld", 42, kPos, kAir);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ScriptError::Kind::Vm);
  EXPECT_FALSE(vm.disabled_mods()->contains("m"));
}

TEST(GenerateChunk, ShapedBlocksFillOnlyTheirCells) {
  ModVm vm = new_vm();
  load(vm, "m", R"(
    game.register_block{id = 'slab'}
    game.register_on_generate(function(buf) buf:set_block(0, 0, 0, 2) buf:set_block(1, 0, 0, 3) end)
  )");
  // The shape a block rule carries, as registration files it.
  ASSERT_TRUE(lua::protect(vm.lua(), [](lua_State* L) {
                lua::get_named(L, "varnok.block_rules");
                lua_getfield(L, -1, "m:slab");
                // The low nine bits are set, one for each of cells 0 to 8. The value goes into the
                // rule table at -2, just below it on the stack.
                lua_pushinteger(L, 0x1FF);
                lua_setfield(L, -2, "shape");
              }).ok());
  ASSERT_EQ(vm.read_blocks().size(), 1u);
  // Ties the slab to the 2 that the generator writes; if ids were handed out differently, the cell
  // checks below would test the wrong block.
  ASSERT_EQ(vm.read_blocks()[0].material, 2);
  ASSERT_TRUE(vm.close_registration().ok());
  // The second chunk takes the shapes the first one read.
  for (int round = 0; round < 2; ++round) {
    GeneratedChunk chunk = generated(vm);
    const BlockCells slab = chunk.chunk.block_cells({0, 0, 0});
    for (size_t i = 0; i < kCellsPerBlock; ++i) EXPECT_EQ(slab[i], i < 9 ? 2 : kAir) << i;
    // Material 3 has no rule and so no shape: even its last cell is filled.
    EXPECT_EQ(chunk.chunk.block_cells({1, 0, 0})[26], 3);
  }
}

// ---------------------------------------------------------------------------

ChunkTint tint_of(ModVm& vm) {
  // Needs a successful result even when a tinter fails, since such failures are logged and don't
  // reach the caller.
  auto tint = vm.chunk_tint("overworld", 42, kPos);
  EXPECT_TRUE(tint.ok()) << tint.error().debug();
  return tint.ok() ? *tint : ChunkTint{};
}

TEST(ChunkTint, NoTinterLeavesTheColours) {
  ModVm vm = new_vm();
  EXPECT_EQ(tint_of(vm), kNeutralTint);
}

TEST(ChunkTint, AnswersAreQuantisedInSteps) {
  struct Case {
    std::string_view answer;
    ChunkTint expected;
  };
  // A factor becomes a step by multiplying by 128 and rounding, held to 0 to 255: 0.85 gives
  // 108.8, so 109, and 2.0 gives 256, so 255. Not-a-number counts as neutral, 128, and a numeric
  // string is read as its number. A first value of nil means no opinion, whatever follows it.
  const Case cases[] = {
      {"1.0, 0.85, 0.6", {128, 109, 77}},
      {"2.0, 5, math.huge", {255, 255, 255}},
      {"0, -1, -math.huge", {0, 0, 0}},
      {"0/0, 1, 1", {128, 128, 128}},
      {"'0.5', 0.5, 0.5", {64, 64, 64}},
      {"1, 1, 1, 'ignored'", {128, 128, 128}},
      // No opinion: the earlier answer stands.
      {"nil", {64, 64, 64}},
      {"", {64, 64, 64}},
      {"nil, 1, 1", {64, 64, 64}},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm();
    // Answers 64 in each channel, the value that remains wherever the second tinter has no
    // opinion.
    load(vm, "first", "game.register_chunk_tint(function(p) return 0.5, 0.5, 0.5 end)");
    load(vm, "a", "game.register_chunk_tint(function(p) return " + std::string(c.answer) + " end)");
    log::Capture capture;
    EXPECT_EQ(tint_of(vm), c.expected) << c.answer;
    EXPECT_TRUE(capture.events().empty()) << c.answer;
  }
}

TEST(ChunkTint, TintersSeeThePositionTable) {
  ModVm vm = new_vm();
  // Dividing by 128 cancels the scaling, so the coordinates come back as steps; the 10 lifts y
  // from -2 to 8, as a negative factor would be cut to 0.
  load(vm, "m", "game.register_chunk_tint(function(p) return p.x / 128, (p.y + 10) / 128, p.z / 128 end)");
  EXPECT_EQ(tint_of(vm), (ChunkTint{1, 8, 3}));
}

TEST(ChunkTint, AFailingOrUnreadableTinterIsDisabledAndTheEarlierAnswerStands) {
  struct Case {
    std::string_view body;
    std::string_view message;
    std::string_view error;  // a part of the logged error
  };
  // A nil in third place is an error, though a nil in first place is a valid way to have no
  // opinion.
  const Case cases[] = {
      {"error('smudge')", "disabling mod after a chunk_tint failure; the place keeps its looks",
       "mod `bad` errored in chunk_tint"},
      {"while true do end", "disabling mod after a chunk_tint failure; the place keeps its looks",
       "mod `bad` exceeded its instruction budget in chunk_tint"},
      {"return 0.5, 0.5", "disabling mod after a chunk_tint answer that is not one; the place keeps its looks",
       "a tint is three numbers, r, g, b: expected number, got nil"},
      {"return 0.5, 'red', 0.5", "disabling mod after a chunk_tint answer that is not one; the place keeps its looks",
       "a tint is three numbers, r, g, b: expected number, got string"},
      {"return {}", "disabling mod after a chunk_tint answer that is not one; the place keeps its looks",
       "a tint is three numbers, r, g, b: expected number, got table"},
  };
  for (const Case& c : cases) {
    ModVm vm = new_vm(100'000);
    load(vm, "first", "game.register_chunk_tint(function(p) return 0.25, 0.25, 0.25 end)");
    load(vm, "bad", "game.register_chunk_tint(function(p) " + std::string(c.body) + " end)");
    // Runs after the failing mod and has no opinion, so the 32 expected below (0.25 times 128)
    // must have come from the first tinter and outlived the failure.
    load(vm, "last", "game.register_chunk_tint(function(p) return nil end)");
    log::Capture capture;
    EXPECT_EQ(tint_of(vm), (ChunkTint{32, 32, 32})) << c.body;
    EXPECT_TRUE(vm.disabled_mods()->contains("bad")) << c.body;
    ASSERT_EQ(capture.events().size(), 1u) << c.body;
    EXPECT_EQ(capture.events()[0].message, c.message);
    EXPECT_EQ(capture.events()[0].field("mod_id"), "bad");
    EXPECT_NE(capture.events()[0].field("error")->find(c.error), std::string::npos)
        << *capture.events()[0].field("error");
  }
}

}  // namespace
}  // namespace varnok::script
