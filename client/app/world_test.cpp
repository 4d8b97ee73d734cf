/*
 * Exercises ClientWorld as the store of what a server sends: chunks, light, fluid and horizon
 * tiles, keyed by chunk position. Its setters change a store and mark the positions whose mesh is
 * out of date: `remesh` for budgeted work, `remesh_now` for block edits, `horizon.dirty` for
 * tiles; dirty_chunks drains the first two. The middle tests tie the stores to a ContentTotal
 * through charge_to, which bounds their bytes and refuses what does not fit, and the last one
 * reads fluid levels through FluidView. Inserting and setting leave marks behind, so tests clear
 * the mark sets before the step they check.
 */
#include "client/app/world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace varnok::client {
namespace {

constexpr MaterialId kStone = 1;
constexpr MaterialId kDirt = 2;

// Drops the answer of insert_chunk, so a test whose world may refuse the chunk has to ask holds()
// afterwards.
void hold(ClientWorld& w, ChunkPos pos, MaterialId m = 0) { w.insert_chunk(Chunk::uniform(pos, m)); }

// A layer with fluid in a single block, the smallest one that set_fluid keeps; a layer with none
// removes what is there.
FluidLayer one_word(int32_t x, int32_t y, int32_t z, uint16_t fluid, uint16_t amount) {
  FluidLayer layer;
  layer.set(x, y, z, FluidWord::of(fluid, amount));
  return layer;
}

// A chunk of 200 materials besides stone: its indices take a byte a block.
Chunk many_materials(ChunkPos pos) {
  Chunk chunk = Chunk::uniform(pos, kStone);
  // Fills rows of 16 along x: i = 199 lands on block (7, 12, 0) with material 209. Materials
  // 10..209 do not meet kStone, so the chunk holds 201 different ones.
  for (int32_t i = 0; i < 200; ++i) chunk.set_block({i % 16, i / 16, 0}, BlockState::uniform(static_cast<MaterialId>(10 + i)));
  return chunk;
}

// Copies the set in its own order (x, then y, then z), so expected lists have to be written in
// that order to compare equal.
std::vector<ChunkPos> of(const std::set<ChunkPos>& s) { return {s.begin(), s.end()}; }

TEST(ClientWorld, DirtyChunksTakesUrgentThenNearestWithinBudget) {
  ClientWorld w;
  for (ChunkPos p : {ChunkPos{-1, 0, 0}, ChunkPos{0, 0, -1}, ChunkPos{1, 0, 0}, ChunkPos{0, 0, 1}, ChunkPos{3, 0, 0}})
    hold(w, p);
  // Inserting marks the neighbours too; start from exactly the five.
  w.remesh = {{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {3, 0, 0}};

  // Four chunks lie at distance 1 and tie; they come out in position order, which puts (0, 0, 1)
  // before (1, 0, 0). The budget of 4 is then spent, and (3, 0, 0) stays marked for a later call.
  DirtyChunks got = w.dirty_chunks({0, 0, 0}, 4);
  EXPECT_EQ(got.positions, (std::vector<ChunkPos>{{-1, 0, 0}, {0, 0, -1}, {0, 0, 1}, {1, 0, 0}}));
  EXPECT_EQ(got.urgent_count, 0u);
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{{3, 0, 0}}));
}

TEST(ClientWorld, DirtyChunksWithoutBudgetGivesOnlyHeldUrgentOnes) {
  ClientWorld w;
  hold(w, {0, 0, 0});
  hold(w, {5, 0, 0});
  w.remesh = {{0, 0, 0}, {5, 0, 0}, {9, 9, 9}};
  // (0, 0, 0) is in both sets, and (7, 0, 0) is urgent but not held: the first must come back
  // once, the second not at all.
  w.remesh_now = {{0, 0, 0}, {7, 0, 0}};

  // Urgent chunks do not count against the budget, so even a budget of 0 returns them.
  DirtyChunks got = w.dirty_chunks({0, 0, 0}, 0);
  EXPECT_EQ(got.positions, (std::vector<ChunkPos>{{0, 0, 0}}));
  EXPECT_EQ(got.urgent_count, 1u);
  EXPECT_TRUE(w.remesh_now.empty());
  // Returned once, among the urgent ones; the rest of `remesh` is untouched.
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{{5, 0, 0}, {9, 9, 9}}));

  // The budget exceeds what is left, so the whole set is gone through: (5, 0, 0) is returned and
  // the unheld (9, 9, 9) is discarded.
  got = w.dirty_chunks({0, 0, 0}, 4);
  EXPECT_EQ(got.positions, (std::vector<ChunkPos>{{5, 0, 0}}));
  EXPECT_TRUE(w.remesh.empty()) << "unheld positions are dropped when drained";
}

TEST(ClientWorld, DirtyChunksMeasuresDistanceWithoutOverflow) {
  ClientWorld w;
  // Seen from x = INT32_MIN, `near` is 1 away and `far` is 2^32 - 1 away. The second difference
  // does not fit in 32 bits; wrapped, it would be -1 and look just as close as the first.
  const ChunkPos far{INT32_MAX, 0, 0};
  const ChunkPos near{INT32_MIN + 1, 0, 0};
  hold(w, far);
  hold(w, near);
  w.remesh = {far, near};
  DirtyChunks got = w.dirty_chunks({INT32_MIN, 0, 0}, 1);
  EXPECT_EQ(got.positions, (std::vector<ChunkPos>{near}));
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{far}));
}

// Holds a chunk and its six face neighbours, so that a mark on any side of an edit has a held
// chunk to land on. Inserting them fills `remesh`, which is cleared to leave just the marks of the
// step under test.
class BlockChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    for (ChunkPos p : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}, ChunkPos{-1, 0, 0}, ChunkPos{0, -1, 0}, ChunkPos{0, 1, 0},
                       ChunkPos{0, 0, -1}, ChunkPos{0, 0, 1}})
      hold(w, p);
    w.remesh.clear();
  }
  ClientWorld w;
};

TEST_F(BlockChanges, MarkTheChunkAndTheNeighboursOnTheEdgesTouched) {
  struct Case {
    wire::BlockChange change;
    std::vector<ChunkPos> marked;
  };
  // A block is 3 cells wide and a chunk 48, so cell 47 is in block 47 / 3 = 15, the +x edge, cell
  // 0 is in block 0, the -y edge, and cell 20 is in block 6, inside. Block (0, 15, 0) touches
  // three edges and marks three neighbours besides its own chunk.
  const std::vector<Case> cases{
      // Local cell (47, 0, 20) of chunk (0, 0, 0).
      {{wire::BlockChange::Cell{{47, 0, 20}, kStone}}, {{0, -1, 0}, {0, 0, 0}, {1, 0, 0}}},
      {{wire::BlockChange::Block{{5, 5, 5}, kStone}}, {{0, 0, 0}}},
      {{wire::BlockChange::Block{{0, 15, 0}, kStone}}, {{-1, 0, 0}, {0, 0, -1}, {0, 0, 0}, {0, 1, 0}}},
      {{wire::BlockChange::Partial{{15, 3, 3}, kStone, 0b111}}, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    // Edits add to `remesh_now` without clearing it, so the marks of the case before would show up
    // in this one.
    w.remesh_now.clear();
    EXPECT_TRUE(w.apply_block_change(c.change));
    EXPECT_EQ(of(w.remesh_now), c.marked);
    EXPECT_TRUE(w.remesh.empty());
  }
  // Marks outside an edit go to the budgeted set again.
  w.set_light({0, 0, 0}, LightLayer::uniform(0));
  EXPECT_TRUE(w.remesh.contains(ChunkPos{0, 0, 0}));
}

TEST_F(BlockChanges, StoreWhatTheyCarry) {
  // This reference stays in use across the edits below, which relies on an edit changing the held
  // chunk in place and keeping its map node.
  const Chunk& c = w.chunks.at({0, 0, 0});

  ASSERT_TRUE(w.apply_block_change({wire::BlockChange::Cell{{4, 1, 2}, kStone}}));
  // Cells 3 and 4 along x belong to the same block, 1. Only the one named may change, so the block
  // becomes a partly filled one.
  EXPECT_EQ(c.cell_material({4, 1, 2}), kStone);
  EXPECT_EQ(c.cell_material({3, 1, 2}), 0);

  // 0x7FFFFFF has 27 bits set, one for each of the 3 x 3 x 3 cells of a block. A full mask has to
  // read back as the uniform state, so that a full block has one form whichever message brought
  // it.
  ASSERT_TRUE(w.apply_block_change({wire::BlockChange::Partial{{2, 2, 2}, kDirt, 0x7FFFFFF}}));
  EXPECT_EQ(c.block_state(LocalBlockPos{2, 2, 2}), BlockStateRef::uniform(kDirt));

  // 0x15 is binary 10101, three cells of the 27, so here the mask must be kept as it was sent.
  ASSERT_TRUE(w.apply_block_change({wire::BlockChange::Partial{{3, 2, 2}, kDirt, 0x15}}));
  EXPECT_EQ(c.block_state(LocalBlockPos{3, 2, 2}), BlockStateRef::partial(kDirt, 0x15));

  // Material 0 is empty space: the change takes the block away.
  ASSERT_TRUE(w.apply_block_change({wire::BlockChange::Block{{2, 2, 2}, 0}}));
  EXPECT_TRUE(c.block_state(LocalBlockPos{2, 2, 2}).is_empty());
}

TEST_F(BlockChanges, InAnUnheldChunkChangeAndMarkNothing) {
  // Each change lies outside the held chunks, on negative as well as positive coordinates. Cell
  // -49 is one past chunk -1, which covers cells -48..-1; block 40 is in chunk 2; block z = -17 is
  // one past chunk -1, which covers -16..-1. Rounding toward zero would put the negative ones in a
  // held chunk.
  for (const wire::BlockChange& change : {wire::BlockChange{wire::BlockChange::Cell{{-49, 0, 0}, kStone}},
                                          wire::BlockChange{wire::BlockChange::Block{{40, 0, 0}, kStone}},
                                          wire::BlockChange{wire::BlockChange::Partial{{0, 0, -17}, kStone, 1}}}) {
    EXPECT_FALSE(w.apply_block_change(change));
  }
  EXPECT_TRUE(w.remesh_now.empty());
  EXPECT_TRUE(w.remesh.empty());
}

TEST(ClientWorld, ChunkStateNamesTheFacesWhoseLightIsMissing) {
  ClientWorld w;
  const ChunkPos c{0, 0, 0};
  // Light is set here without any chunk being inserted: the state is worked out from the light
  // layers alone.
  for (ChunkPos n : face_neighbours(c)) w.set_light(n, LightLayer::uniform(light::kSunFull));
  EXPECT_EQ(w.chunk_state(c), open_sky::kAll) << "own light missing, every neighbour lit";

  w.set_light(c, LightLayer::uniform(light::kSunFull));
  EXPECT_EQ(w.chunk_state(c), 0);
  // No chunk was held at this position, yet unloading it forgets its light. The answer has one bit
  // per face: 2 stands for the +x side and 16 for the -z side, and missing sides add up.
  w.unload_chunk({1, 0, 0});
  EXPECT_EQ(w.chunk_state(c), 2);
  w.unload_chunk({0, 0, -1});
  EXPECT_EQ(w.chunk_state(c), 2 | 16);
}

TEST(ClientWorld, TilesAndChunksReplaceEachOther) {
  ClientWorld w;
  const ChunkPos p{2, 0, 0};
  hold(w, p);
  hold(w, {3, 0, 0});
  w.set_light(p, LightLayer::uniform(1));
  w.set_fluid(p, one_word(0, 0, 0, 1, 5));
  // A tile at x = 1, on the other side of p from the chunk at x = 3, so that p has one neighbour
  // of each kind.
  w.set_horizon_tile({1, 0, 0}, ChunkSummary::from_samples(5, {kStone}).value());
  w.remesh.clear();
  w.horizon.dirty.clear();

  // The tile pushes out the chunk and its light but leaves the fluid. The chunk at x = 3 is marked
  // because its neighbour changed; p itself is not, since it no longer holds a chunk to mesh.
  w.set_horizon_tile(p, ChunkSummary::from_samples(5, {kStone}).value());
  EXPECT_FALSE(w.holds(p));
  EXPECT_FALSE(w.light.contains(p));
  EXPECT_TRUE(w.fluid.contains(p));
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{{3, 0, 0}}));
  EXPECT_EQ(of(w.horizon.dirty), (std::vector<ChunkPos>{{1, 0, 0}, p})) << "the tile and the tile beside it";

  w.horizon.dirty.clear();
  hold(w, p);
  EXPECT_FALSE(w.horizon.tiles.contains(p));
  EXPECT_TRUE(w.fluid.contains(p));
  EXPECT_EQ(of(w.horizon.dirty), (std::vector<ChunkPos>{p}));
  // Index 0 is the -x side, where the tile is, and index 1 the +x side, where the chunk is. A side
  // with a tile gives a null chunk and sets is_tile; a side with neither, such as index 2, leaves
  // is_tile false.
  NeighbourChunks around = w.neighbour_chunks(p);
  EXPECT_EQ(around.chunks[0], nullptr);
  EXPECT_TRUE(around.is_tile[0]);
  // The pointer leads into the world's own map and is not a copy, so it is good only while that
  // chunk stays held.
  EXPECT_EQ(around.chunks[1], &w.chunks.at({3, 0, 0}));
  EXPECT_FALSE(around.is_tile[2]);
}

// Tiles and chunks give each other their room: a tile taking a chunk's place has the chunk's
// bytes, a chunk taking a tile's has the tile's, and a tile that does not fit changes nothing.
TEST(ClientWorld, TilesAndChunksGiveEachOtherTheirRoom) {
  ClientWorld w;
  // Level 1 takes 16 x 16 x 16 = 4096 samples and level 5 a single one, which makes the two tiles
  // very different in size.
  const HorizonTile fine = ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, kStone)).value();
  const HorizonTile coarse = ChunkSummary::from_samples(5, {kStone}).value();
  // The total below has room for two fine tiles and a coarse one, which decides what is accepted
  // and refused in the rest of the test.
  const uint64_t each = horizon_tile_bytes(fine);
  // Room for them besides what the world leaves to the small stores.
  w.charge_to(std::make_shared<net::ContentTotal>((2 * each + horizon_tile_bytes(coarse)) * 32 / 31 + 32));
  const ChunkPos p{2, 0, 0};
  ASSERT_TRUE(w.insert_chunk(Chunk::uniform(p, kDirt)));
  ASSERT_TRUE(w.set_horizon_tile(p, fine));
  EXPECT_FALSE(w.holds(p));
  EXPECT_GE(w.total->allocated(), 8192u);
  EXPECT_LE(w.total->allocated(), each) << "the chunk's bytes went with it";
  // Swapping the fine tile for the coarse one must free the fine one's bytes, or the two fine
  // tiles that follow would not both fit.
  ASSERT_TRUE(w.set_horizon_tile(p, coarse));
  EXPECT_LE(w.total->allocated(), horizon_tile_bytes(coarse)) << "sent again, the tile replaces itself";
  ASSERT_TRUE(w.set_horizon_tile({3, 0, 0}, fine));
  ASSERT_TRUE(w.set_horizon_tile({4, 0, 0}, fine));
  w.horizon.dirty.clear();
  // The coarse tile and two fine ones now fill the total, so a third fine one has no room.
  EXPECT_FALSE(w.set_horizon_tile({5, 0, 0}, fine));
  EXPECT_FALSE(w.horizon.tiles.contains({5, 0, 0}));
  EXPECT_TRUE(w.horizon.dirty.empty()) << "a refused tile marks nothing";
  // Replacing the tile at p would free just the coarse one's few bytes, too little for a fine one.
  // The refusal has to come before the old tile is given up, which is why level 5 is still there.
  EXPECT_FALSE(w.set_horizon_tile(p, fine)) << "a finer tile no longer fits where the coarse one is";
  EXPECT_EQ(w.horizon.tiles.at(p).level(), 5u);

  ASSERT_TRUE(w.insert_chunk(Chunk::uniform({3, 0, 0}, kDirt))) << "the chunk has the tile's room";
  EXPECT_FALSE(w.horizon.tiles.contains({3, 0, 0}));
  // unload_chunk answers true for a tile as well and removes it, so drop_horizon_tile finds
  // nothing left to drop.
  EXPECT_TRUE(w.unload_chunk({4, 0, 0}));
  EXPECT_FALSE(w.drop_horizon_tile({4, 0, 0}));
  EXPECT_EQ(w.total->charged(), 0u) << "nothing was charged by hand";
  w.clear();
  EXPECT_EQ(w.total->held(), 0u);
}

// What the world keeps of what a server sends is counted at the allocator it is kept in,
// whichever way it comes and goes (including a map erase no charge was written for); one that
// would take the total past its limit is refused, and the world going gives every byte back.
TEST(ClientWorld, StoresAreCountedWhereTheyAreKeptAndRefusedPastTheTotal) {
  struct Case {
    const char* kind;
    // What one item asks room for.
    uint64_t each;
    std::function<bool(ClientWorld&, ChunkPos)> set;
    std::function<std::size_t(const ClientWorld&)> held;
    std::function<void(ClientWorld&, ChunkPos)> erase;
    // A refused layer leaves the place to be meshed without it; a refused chunk changes nothing.
    bool refusal_marks;
  };
  // One cell that differs keeps the layer from being uniform, so that it needs real storage to be
  // counted.
  LightLayer lit;
  lit.set(1, 2, 3, 7);
  const HorizonTile fine = ChunkSummary::from_samples(1, std::vector<MaterialId>(4096, kStone)).value();
  const std::vector<Case> cases = {
      {"light", net::light_bytes(lit), [&](ClientWorld& w, ChunkPos p) { return w.set_light(p, lit); },
       [](const ClientWorld& w) { return w.light.size(); }, [](ClientWorld& w, ChunkPos p) { w.light.erase(p); },
       true},
      {"fluid", net::fluid_bytes(one_word(1, 2, 3, 1, 5)),
       [](ClientWorld& w, ChunkPos p) { return w.set_fluid(p, one_word(1, 2, 3, 1, 5)); },
       [](const ClientWorld& w) { return w.fluid.size(); }, [](ClientWorld& w, ChunkPos p) { w.fluid.erase(p); },
       true},
      {"tile", horizon_tile_bytes(fine),
       [&](ClientWorld& w, ChunkPos p) { return w.set_horizon_tile(p, fine); },
       [](const ClientWorld& w) { return w.horizon.tiles.size(); },
       [](ClientWorld& w, ChunkPos p) { w.horizon.tiles.erase(p); }, false},
      {"chunk", net::chunk_bytes(many_materials({0, 0, 0})),
       [](ClientWorld& w, ChunkPos p) { return w.insert_chunk(many_materials(p)); },
       [](const ClientWorld& w) { return w.chunks.size(); }, [](ClientWorld& w, ChunkPos p) { w.chunks.erase(p); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Kept behind a pointer so that the world can be destroyed partway through the loop body,
    // while its total is still being read.
    auto w = std::make_unique<ClientWorld>();
    w->charge_to(std::make_shared<net::ContentTotal>(10 * c.each + c.each / 2));
    int32_t kept = 0;
    while (kept < 100 && c.set(*w, {kept, 0, 0})) ++kept;
    // The total is ten and a half items, so an eleventh cannot fit. Fewer than ten may be kept,
    // since the maps' own bookkeeping and what is left to small stores take room too.
    EXPECT_GE(kept, 8);
    EXPECT_LE(kept, 10);
    EXPECT_EQ(c.held(*w), static_cast<std::size_t>(kept));
    EXPECT_GE(w->total->allocated(), kept * c.each * 9 / 10) << "every item's bytes are counted";
    EXPECT_LE(w->total->held(), w->total->limit());
    EXPECT_EQ(w->total->charged(), 0u) << "nothing was charged by hand";

    // Sent again, a held item replaces itself in place.
    EXPECT_TRUE(c.set(*w, {0, 0, 0}));
    // Room made by an erase no one charged for takes the next item.
    c.erase(*w, {1, 0, 0});
    // Position 100 takes the room that erasing position 1 freed. Swapping it back leaves `kept`
    // items again, so the world is full for the refusals below.
    EXPECT_TRUE(c.set(*w, {100, 0, 0}));
    c.erase(*w, {100, 0, 0});
    EXPECT_TRUE(c.set(*w, {1, 0, 0}));
    // Accepted items leave marks too; clearing them makes the next check see the refused one's
    // alone.
    w->remesh.clear();
    EXPECT_FALSE(c.set(*w, {-5, 0, 0}));
    EXPECT_EQ(w->remesh.contains({-5, 0, 0}), c.refusal_marks);
    w->remesh.clear();
    // The outside meter already reads the whole limit, so the total has nothing left to give
    // whatever the stores hold.
    w->total->attach_meter(std::make_shared<std::atomic<uint64_t>>(w->total->limit()));
    EXPECT_FALSE(c.set(*w, {-6, 0, 0})) << "an outside meter's bytes leave no room";
    EXPECT_EQ(c.held(*w), static_cast<std::size_t>(kept));

    // The session ends: the world goes before the total does.
    const std::shared_ptr<net::ContentTotal> total = w->total;
    // The local reference keeps the total alive after the world is gone, so its count can still be
    // read: 0 means that each store freed what it took.
    w.reset();
    EXPECT_EQ(total->allocated(), 0u);
  }
  // Holding the only reference to its total, the world still gives its bytes back first.
  ClientWorld last;
  // No check follows the end of this scope. What is tested is the order of destruction: the stores
  // free into the total's memory, so they must be emptied before the world lets go of the total.
  last.charge_to(std::make_shared<net::ContentTotal>());
  for (const Case& c : cases) EXPECT_TRUE(c.set(last, {0, 0, 0})) << c.kind;
}

// Items the world held before it had a total move onto the total's resource with it.
TEST(ClientWorld, WhatWasHeldBeforeATotalMovesOntoIt) {
  ClientWorld w;
  ASSERT_TRUE(w.insert_chunk(many_materials({0, 0, 0})));
  ASSERT_TRUE(w.set_light({0, 0, 0}, LightLayer::uniform(3)));
  auto total = std::make_shared<net::ContentTotal>();
  w.charge_to(total);
  EXPECT_GE(total->allocated(), net::chunk_bytes(w.chunks.at({0, 0, 0})) * 9 / 10);
  // A pmr container keeps the resource it was built with, so pointing the world at a total is not
  // enough: held items have to be rebuilt on the total's memory, or their bytes would go
  // uncounted.
  EXPECT_EQ(w.chunks.at({0, 0, 0}).get_allocator().resource(), total->memory());
  // many_materials gave block (1, 0, 0) material 10 + 1 = 11.
  EXPECT_EQ(w.chunks.at({0, 0, 0}).block_state({1, 0, 0}).material, 11u) << "moved as it was";
  w.clear();
  EXPECT_EQ(total->allocated(), 0u);
}

// A server sending one chunk again and again holds one copy of it, however many times, and
// what it sends in its place last is all that is held there.
TEST(ClientWorld, AChunkSentAgainAndAgainIsHeldOnce) {
  ClientWorld w;
  // Room for about four copies: if replaced ones were kept, the thousand inserts below would soon
  // be refused.
  w.charge_to(std::make_shared<net::ContentTotal>(4 * net::chunk_bytes(many_materials({0, 0, 0}))));
  const Chunk chunk = many_materials({0, 0, 0});
  ASSERT_TRUE(w.insert_chunk(chunk));
  const uint64_t once = w.total->allocated();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w.insert_chunk(chunk)) << i;
  EXPECT_EQ(w.total->allocated(), once);
  EXPECT_EQ(w.chunks.size(), 1u);
  ASSERT_TRUE(w.insert_chunk(Chunk::uniform({0, 0, 0}, kStone)));
  EXPECT_LT(w.total->allocated(), once / 10) << "a plain chunk in its place keeps none of its buffers";
}

// Edits that grow a held chunk until it no longer fits the total drop that chunk with its
// charge (it no longer matches the server's) instead of holding it past the total.
TEST(ClientWorld, EditsGrowingAChunkPastTheTotalDropIt) {
  ClientWorld w;
  const uint64_t plain = net::chunk_bytes(Chunk::uniform({0, 0, 0}, kStone));
  // One and a half plain chunks: the first fits with some room to grow, the second does not.
  w.charge_to(std::make_shared<net::ContentTotal>(plain + plain / 2));
  hold(w, {0, 0, 0}, kStone);
  hold(w, {1, 0, 0}, kStone);
  EXPECT_FALSE(w.holds({1, 0, 0})) << "only one fits";
  int edits = 0;
  for (; edits < 4096 && w.holds({0, 0, 0}); ++edits) {
    // Walks the cells along x, then y, then z. With 2 + edits as material, every edit brings one
    // the chunk has not seen, so its storage keeps growing until the total refuses it.
    const int32_t x = edits % 48, y = edits / 48 % 48, z = edits / (48 * 48);
    (void)w.apply_block_change({wire::BlockChange::Cell{{x, y, z}, static_cast<MaterialId>(2 + edits)}});
    EXPECT_LE(w.total->held(), w.total->limit());
  }
  EXPECT_FALSE(w.holds({0, 0, 0}));
  EXPECT_LT(edits, 4096);
  EXPECT_EQ(w.total->held(), 0u) << "the dropped chunk's charge is back";
  // The room given back by the drop must be enough for a plain chunk again; without it the loop
  // below would not run at all.
  hold(w, {0, 0, 0}, kStone);
  for (int i = 0; i < 4096 && w.holds({0, 0, 0}); ++i) {
    (void)w.set_block({i % 16, i / 16 % 16, i / 256}, BlockState::uniform(static_cast<MaterialId>(2 + i)));
  }
  EXPECT_FALSE(w.holds({0, 0, 0})) << "block edits are held to the total as cell edits are";
  EXPECT_EQ(w.total->held(), 0u);
}

TEST(ClientWorld, UnloadingNothingStillForgetsLayers) {
  ClientWorld w;
  const ChunkPos p{0, 0, 0};
  hold(w, {1, 0, 0});
  w.set_light(p, LightLayer::uniform(1));
  w.set_fluid(p, one_word(1, 1, 1, 1, 3));
  w.remesh.clear();

  // Returns false because neither a chunk nor a tile was at p. The light and fluid layers can be
  // there without one, so they are dropped all the same.
  EXPECT_FALSE(w.unload_chunk(p));
  EXPECT_TRUE(w.remesh.empty()) << "no neighbour marked";
  EXPECT_TRUE(w.horizon.dirty.contains(p));
  EXPECT_FALSE(w.light.contains(p));
  EXPECT_FALSE(w.fluid.contains(p));

  EXPECT_TRUE(w.unload_chunk({1, 0, 0}));
  EXPECT_FALSE(w.holds({1, 0, 0}));
}

TEST(ClientWorld, DryFluidRemovesTheLayerAndStillMarks) {
  ClientWorld w;
  hold(w, {0, 0, 0});
  hold(w, {0, 1, 0});
  w.remesh.clear();
  w.set_fluid({0, 0, 0}, FluidLayer{});
  // The chunk above is marked too. Marks go to held chunks alone, so the other neighbours do not
  // appear.
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{{0, 0, 0}, {0, 1, 0}}));
  EXPECT_TRUE(w.fluid.empty());
}

TEST(ClientWorld, ClearKeepsFluidAndItsTable) {
  ClientWorld w;
  hold(w, {0, 0, 0});
  w.set_light({0, 0, 0}, LightLayer::uniform(1));
  w.set_fluid({0, 0, 0}, one_word(0, 0, 0, 2, 4));
  w.set_horizon_tile({9, 0, 0}, ChunkSummary::from_samples(5, {kStone}).value());
  w.set_fluid_table(std::vector<FluidTableEntry>{{2, "water", 7, {0, 0, 255}, 0.5f}});
  // Put in by hand, as none of the calls above is a block edit.
  w.remesh_now.insert({0, 0, 0});

  w.clear();
  EXPECT_TRUE(w.chunks.empty());
  EXPECT_TRUE(w.light.empty());
  EXPECT_TRUE(w.remesh.empty());
  EXPECT_TRUE(w.remesh_now.empty());
  EXPECT_TRUE(w.horizon.tiles.empty());
  EXPECT_TRUE(w.horizon.dirty.empty());
  EXPECT_EQ(w.fluid.size(), 1u);
  EXPECT_EQ(w.fluid_material[2], 7);
}

TEST(ClientWorld, FluidTableResetsEverySlotAndRemeshesOnlyWithFluidHeld) {
  ClientWorld w;
  hold(w, {0, 0, 0});
  hold(w, {4, 0, 0});
  w.remesh.clear();

  w.set_fluid_table(std::vector<FluidTableEntry>{
      {3, "lava", 9, {255, 0, 51}, 0.9f}, {16, "beyond", 5, {1, 1, 1}, 0.1f}, {3, "lava2", 10, {0, 0, 0}, 1.0f}});
  // The slots run from 0 to 15, so the entry with id 16 is passed over and slot 15 keeps its
  // defaults, white and 0.72.
  EXPECT_EQ(w.fluid_material[3], 10) << "a later entry wins";
  EXPECT_FLOAT_EQ(w.fluid_opacity[3], 1.0f);
  EXPECT_EQ(w.fluid_material[0], 0);
  EXPECT_EQ(w.fluid_colour[15], (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  EXPECT_FLOAT_EQ(w.fluid_opacity[15], 0.72f);
  EXPECT_TRUE(w.remesh.empty()) << "no fluid held";

  // This fluid is far from both chunks, but holding any at all makes a new table mark every held
  // chunk, near it or not.
  w.set_fluid({9, 9, 9}, one_word(0, 0, 0, 3, 1));
  w.remesh.clear();
  w.set_fluid_table({});
  EXPECT_EQ(of(w.remesh), (std::vector<ChunkPos>{{0, 0, 0}, {4, 0, 0}}));
  // Slot 3 held material 10; an empty table puts it back to 0, so nothing carries over from one
  // table to the next.
  EXPECT_EQ(w.fluid_material[3], 0);
}

TEST(FluidView, ReadsLevelsAcrossTheChunkAbove) {
  ClientWorld w;
  w.set_fluid_table(std::vector<FluidTableEntry>{{1, "water", 40, {}, 0.5f}, {2, "ink", 0, {}, 0.5f}});
  FluidLayer below;
  below.set(4, 15, 4, FluidWord::of(1, 3));
  below.set(5, 15, 5, FluidWord::of(1, 3));
  below.set(6, 6, 6, FluidWord::of(2, 9));  // a fluid with no material draws nothing
  w.set_fluid({0, 0, 0}, std::move(below));

  // This view is built before the layer above exists and read again after it is set, so it has to
  // look layers up when asked and not keep what it found at the start.
  FluidView view(w, {0, 0, 0});
  EXPECT_TRUE(view.fluid_near());
  EXPECT_EQ(view.cell(4, 15, 4), (FluidCell{40, 3})) << "no layer above";
  EXPECT_EQ(view.cell(6, 6, 6), std::nullopt);
  EXPECT_EQ(view.cell(0, 0, 0), std::nullopt);

  // Any fluid above, drawn or not, fills the block to its top.
  w.set_fluid({0, 1, 0}, one_word(4, 0, 4, 2, 1));
  // 27 is a whole block, 3 x 3 x 3 cells. Fluid 2 at (4, 0, 4) above raises the 3 here to 27,
  // while (5, 15, 5) has nothing over it and keeps its 3.
  EXPECT_EQ(view.cell(4, 15, 4), (FluidCell{40, 27}));
  EXPECT_EQ(view.cell(5, 15, 5), (FluidCell{40, 3}));
  // Coordinates past the chunk reach into its neighbours.
  EXPECT_EQ(view.cell(4, 16, 4), std::nullopt);
  FluidView west(w, {1, 0, 0});
  // From chunk 1, x = -12 is block 16 - 12 = 4 of chunk 0, the same block as above.
  EXPECT_EQ(west.cell(-12, 15, 4), (FluidCell{40, 27}));
  // Chunk 1 has no fluid of its own; that of chunk 0 beside it counts as near. Chunk 3 is too far
  // away.
  EXPECT_TRUE(west.fluid_near());
  EXPECT_FALSE(FluidView(w, {3, 0, 0}).fluid_near());
}

}  // namespace
}  // namespace varnok::client
