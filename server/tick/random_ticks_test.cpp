/*
 * Tests the choice of random tick blocks directly, then the whole hook phase with Lua mods loaded
 * into a rig. The choice tests put chunks straight into the world and check the round, the
 * repeatability and the filter. The phase tests fill a frame with joins and moves, run it, and
 * read the result from the mods' own Lua globals or from captured log events.
 */
#include "server/tick/random_ticks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/block.h"
#include "core/log.h"
#include "core/script/lua.h"
#include "core/script/test_support.h"
#include "server/tick/testing/phase_rig.h"

namespace varnok::tick {
namespace {

using varnok::testing::player;

class RandomTicksTest : public testing::PhaseRig {
 protected:
  // Stone has the random tick; glow has none.
  static MaterialId grass() { return testing::kStone; }

  void make_resident(ChunkPos pos, MaterialId m) { make_resident(kOverworld, Chunk::uniform(pos, m)); }
  // The position goes into the resident set and the chunk into the store, because the choice lists
  // positions by the resident round and then fetches each chunk separately.
  void make_resident(std::string_view domain, Chunk chunk) {
    world::DomainChunks& d = the_world().domain_chunks(domain);
    d.resident.insert(chunk.pos());
    d.chunks.emplace(chunk.pos(), std::move(chunk));
  }
  // Gives every index its own position in rows of 30: chunk 0 is {0, 0, -1}, chunk 31 is {1, 1,
  // -1} and chunk 599 is {29, 19, -1}.
  void make_grass_chunks(int count) {
    for (int i = 0; i < count; ++i) make_resident({i % 30, i / 30, -1}, grass());
  }
};

// Several blocks of one chunk collapse into one entry, so the size of the set is the number of
// chunks that gave a block.
std::set<ChunkPos> chunks_of(const std::vector<RandomTickBlock>& blocks) {
  std::set<ChunkPos> out;
  for (const RandomTickBlock& b : blocks) out.insert(chunk_of(b.pos));
  return out;
}

// With 600 chunks the first tick visits 512; the second visits the 88 left and wraps round to 424
// seen before. The third starts inside the round and wraps again, so the full count must hold
// there too.
TEST_F(RandomTicksTest, VisitsAtMost512ChunksATickAndEveryChunkWithinTwoTicks) {
  make_grass_chunks(600);
  const std::vector<MaterialId> materials{grass()};
  // The one cursor is shared by all three calls; a fresh one for each tick would visit the same
  // first 512 chunks again.
  std::optional<ChunkPos> after;
  std::set<ChunkPos> seen;
  for (uint64_t tick = 10; tick < 13; ++tick) {
    auto blocks = choose_random_tick_blocks(the_world(), materials, tick, after);
    // The chunks are grass throughout, so none of the three picks in each is filtered out: 3 times
    // 512 is 1536 blocks.
    EXPECT_EQ(blocks.size(), 3 * kRandomTickChunks);
    EXPECT_EQ(chunks_of(blocks).size(), kRandomTickChunks);
    for (ChunkPos c : chunks_of(blocks)) seen.insert(c);
    if (tick == 11) {
      EXPECT_EQ(seen.size(), 600u) << "every chunk within two ticks";
    }
  }
}

TEST_F(RandomTicksTest, SameSeedTickAndChunkGiveTheSameBlocks) {
  make_resident({-2, 0, 3}, grass());
  const std::vector<MaterialId> materials{grass()};
  // Each call gets its own empty cursor, so both start from the same place and only seed, tick and
  // chunk decide the picks.
  std::optional<ChunkPos> a, b;
  auto first = choose_random_tick_blocks(the_world(), materials, 99, a);
  auto again = choose_random_tick_blocks(the_world(), materials, 99, b);
  EXPECT_EQ(first, again);
  ASSERT_EQ(first.size(), 3u);
  // Comparing with the picks themselves, index by index, also fixes the order in which the blocks
  // are returned.
  const auto expected = random_tick_blocks(the_world().seed(), {-2, 0, 3}, 99);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i], (RandomTickBlock{expected[i], grass()}));
  std::optional<ChunkPos> c;
  EXPECT_NE(choose_random_tick_blocks(the_world(), materials, 100, c), first) << "the next tick picks others";
}

// Each chunk tries one reason to be refused or taken: an unlisted material, another domain, mixed
// blocks holding some grass, and partial blocks of grass. Only the last may come through.
TEST_F(RandomTicksTest, OffersOnlyWholeOrPartialBlocksOfListedMaterialsInTheOverworld) {
  make_resident({0, 0, 0}, testing::kGlow);
  make_resident("mine/1", Chunk::uniform({1, 0, 0}, grass()));
  Chunk mixed = Chunk::uniform({2, 0, 0}, 0);
  BlockCells cells{};
  cells[0] = grass();
  cells[1] = testing::kGlow;
  Chunk partial = Chunk::uniform({3, 0, 0}, 0);
  // The special blocks are set exactly where tick 5 will look, so the call below must use the same
  // tick and seed. Elsewhere these chunks hold material 0, which is never offered.
  for (BlockPos b : random_tick_blocks(the_world().seed(), {2, 0, 0}, 5)) {
    // The mask turns a world coordinate into one inside the chunk: x 37 in chunk 2 becomes 5.
    mixed.set_block({b.x & 15, b.y & 15, b.z & 15}, BlockState::mixed(cells));
  }
  for (BlockPos b : random_tick_blocks(the_world().seed(), {3, 0, 0}, 5)) {
    partial.set_block({b.x & 15, b.y & 15, b.z & 15}, BlockState::partial(grass(), 0b111));
  }
  make_resident(kOverworld, std::move(mixed));
  make_resident(kOverworld, std::move(partial));

  const std::vector<MaterialId> materials{grass()};
  std::optional<ChunkPos> after;
  auto blocks = choose_random_tick_blocks(the_world(), materials, 5, after);
  EXPECT_EQ(chunks_of(blocks), (std::set<ChunkPos>{{3, 0, 0}}));
  EXPECT_EQ(blocks.size(), 3u);

  std::optional<ChunkPos> none;
  EXPECT_TRUE(choose_random_tick_blocks(the_world(), {}, 5, none).empty());
  EXPECT_FALSE(none.has_value()) << "no random-tick material: no chunk is even listed";
}

// One frame carries a join, a move by a present player and a move by an absent one. The Lua log
// then shows both which events were told and in what order.
TEST_F(RandomTicksTest, HooksHearRandomTicksJoinsMovesAndTheTickInOneLending) {
  make_resident({0, 0, 0}, grass());
  load_mod("m", R"(
    game.register_block{id = 'stone'}
    log = {}
    game.register_random_tick('m:stone', function(ev) log[#log + 1] = 'tick' .. ev.material end)
    game.register_on_player_join(function(ev) log[#log + 1] = 'join:' .. ev.name end)
    game.register_on_player_move(function(ev)
      log[#log + 1] = 'move:' .. ev.x .. ':' .. tostring(ev.from and ev.from.x) end)
    game.register_on_tick(function(n) log[#log + 1] = 'on_tick' .. n end)
  )");
  // This mod fails in the last hook of the phase; the other mod's log must still be complete.
  load_mod("bad", "game.register_on_tick(function() error('broken clock') end)");
  random_tick_materials = {grass()};
  // Only player 1 is placed. Player 9 is still announced, as joins are not checked for presence,
  // while the move of player 2 is dropped.
  place_player(player(1), kOverworld, {0, 0, 0}, {1, 1, 1});

  log::Capture capture;
  run(4, [&](TickContext& c, TickFrame& frame) {
    frame.joins.push_back({player(9), "Ada"});  // joined and left again: still announced
    frame.moves.push_back({player(1), {5, 0, 0}, std::string(kOverworld), std::nullopt});
    frame.moves.push_back({player(2), {6, 0, 0}, std::string(kOverworld), BlockPos{1, 1, 1}});  // gone
    run_random_ticks_and_player_hooks(c, frame);
  });
  // The chunk gives three random ticks, all told before the join. The move has no earlier block,
  // so its `from` reads as nil, and the final 1 is the count passed to the tick hooks.
  EXPECT_EQ(eval("m", "return table.concat(log, ' ')"),
            "tick" + std::to_string(grass()) + " tick" + std::to_string(grass()) + " tick" + std::to_string(grass()) +
                " join:Ada move:5:nil on_tick1");
  bool logged = false;
  for (const auto& e : capture.events()) {
    logged |= e.target == "varnok_server::handle" && e.message.starts_with("mod disabled after a tick failure: ") &&
              e.field("mod_id") == "bad";
  }
  EXPECT_TRUE(logged);
}

// A random tick paused at the end of a tick's time for mods goes on in the
// ticks after, though no block of its material comes up again; the other
// random ticks of its mod meanwhile are not run.
TEST_F(RandomTicksTest, APausedRandomTickGoesOnWhenItsMaterialDoesNotComeUp) {
  script::testing::TestBudgetClock clock;
  make_resident({0, 0, 0}, grass());
  // The mods see what the state's globals hold when they load.
  vm.emplace(script::testing::new_vm());
  // The global `cpu` has to exist before the mod is loaded. Each call charges 1 ms to the test
  // clock, so the time a handler uses does not depend on the machine.
  ASSERT_TRUE(lua::protect(vm->lua(), [](lua_State* L) {
                lua::push_function(L, [](lua_State*) {
                  script::testing::TestBudgetClock::spend_cpu(std::chrono::milliseconds(1));
                  return 0;
                });
                lua_setglobal(L, "cpu");
              }).ok());
  // One run of the handler charges 80 ms in 80 calls. `begun` and `ended` differ while a run is
  // paused.
  script::ModVm& mods = load_mod("m", R"(
    begun, ended = 0, 0
    game.register_block{id = 'stone'}
    game.register_random_tick('m:stone', function()
      begun = begun + 1
      for _ = 1, 80 do cpu() for _ = 1, 5000 do end end
      ended = ended + 1
    end)
  )");
  random_tick_materials = {grass()};
  // Moves the test clock on by 50 ms and calls begin_tick before the hooks, for every tick number.
  const auto tick = [&](uint64_t number) {
    script::testing::TestBudgetClock::advance(std::chrono::milliseconds(50));
    run(number, [&](TickContext& c, TickFrame& frame) {
      mods.begin_tick();
      run_random_ticks_and_player_hooks(c, frame);
    });
  };
  // Three blocks of the chunk come up: the first pauses, the others are missed.
  tick(1);
  EXPECT_EQ(eval("m", "return begun .. ' ' .. ended"), "1 0");
  // With no material listed nothing new is chosen, so only the resuming step can finish the
  // handler.
  random_tick_materials = {};
  // Stops after ten more ticks at most, so a handler that never finishes fails the check below
  // instead of hanging the test.
  for (uint64_t t = 2; t < 12 && eval("m", "return ended") == "0"; ++t) tick(t);
  // `begun` still at 1 shows that the paused run was resumed, not started afresh, and that the two
  // missed blocks were not run later.
  EXPECT_EQ(eval("m", "return begun .. ' ' .. ended"), "1 1");
}

// What an operator reads of a mod's failure in a tick: one event, from the
// VM that disabled it, with the hook, the mod and the file:line reason; the
// tick's own note of it stays at debug. A mod failing in two hooks of one
// tick fails once: the later hook no longer runs it.
TEST_F(RandomTicksTest, EachModFailureOfATickIsOneEvent) {
  // Three blocks come up for `rt`, yet one event is expected: its first failure disables it before
  // the other two are run.
  make_resident({0, 0, 0}, grass());
  load_mod("rt", R"(
    game.register_block{id = 'stone'}
    game.register_random_tick('rt:stone', function() error('a\nb') end)
  )");
  load_mod("jn", "game.register_on_player_join(function() error('no welcome') end)");
  load_mod("two", R"(
    game.register_on_player_move(function() error('moved') end)
    game.register_on_tick(function() error('never reached') end)
  )");
  // Fails on its first call only, so its single event must come from the first tick.
  load_mod("tk", "local n = 0\ngame.register_on_tick(function()\n  n = n + 1\n  if n == 1 then error('boom') end\nend)");
  random_tick_materials = {grass()};
  place_player(player(1), kOverworld, {0, 0, 0}, {1, 1, 1});

  log::Capture capture;
  run(4, [&](TickContext& c, TickFrame& frame) {
    frame.joins.push_back({player(9), "Ada"});
    frame.moves.push_back({player(1), {5, 0, 0}, std::string(kOverworld), std::nullopt});
    run_random_ticks_and_player_hooks(c, frame);
  });
  // The stone chunk and its material are still there, so `rt` would fail again and add an event if
  // it were still being run.
  run(5, [&](TickContext& c, TickFrame& frame) { run_random_ticks_and_player_hooks(c, frame); });

  struct Seen {
    std::string message, mod_id, error, reason;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const log::Event& e : capture.events()) {
    // Leaves out everything less severe than a warning, including the tick's own debug notes,
    // which are counted separately below.
    if (e.level > log::Level::Warn) continue;
    seen.push_back({e.message, e.field("mod_id").value_or(""), e.field("error").value_or(""),
                    e.field("reason").value_or("")});
  }
  // The order is that of the phase: random tick, join, move, tick. The line break in the first
  // error is expected in escaped form, keeping the reason on one line.
  const std::vector<Seen> expected = {
      {"disabling mod after a random_tick failure", "rt", "mod `rt` errored in random_tick", "rt/init.lua:3: a\\nb"},
      {"disabling mod after a on_player_join failure; the action is allowed to proceed", "jn",
       "mod `jn` errored in on_player_join", "jn/init.lua:1: no welcome"},
      {"disabling mod after a on_player_move failure; the action is allowed to proceed", "two",
       "mod `two` errored in on_player_move", "two/init.lua:2: moved"},
      {"disabling mod after tick failure", "tk", "mod `tk` errored in on_tick", "tk/init.lua:4: boom"},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].message, expected[i].message) << i;
    EXPECT_EQ(seen[i].mod_id, expected[i].mod_id) << i;
    EXPECT_EQ(seen[i].error, expected[i].error) << i;
    // Compares only from the first colon on, for example `:4: boom`, so the path in front of the
    // line number may differ.
    EXPECT_TRUE(seen[i].reason.ends_with(expected[i].reason.substr(expected[i].reason.find(':')))) << seen[i].reason;
  }
  // The tick's own note of each still names the hook family, at debug.
  size_t notes = 0;
  // The prefix ends at "after a" so that it matches both "a tick failure" and "an on_player_join
  // failure".
  for (const log::Event& e : capture.events())
    if (e.target == "varnok_server::handle" && e.message.starts_with("mod disabled after a")) {
      EXPECT_EQ(e.level, log::Level::Debug) << e.message;
      ++notes;
    }
  EXPECT_EQ(notes, 4u);
}

}  // namespace
}  // namespace varnok::tick
