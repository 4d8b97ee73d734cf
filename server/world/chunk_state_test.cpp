/*
 * Serves chunks through a rig and checks what the answer holds, what the watchers are sent and how
 * often light is worked out. The fixture's tests go through `serve`, which runs one request to its
 * end and hands back the recorded answer; the broadcast test calls its function directly on a
 * light store filled by hand. A rig keeps its world, caches and counters between requests, and
 * several tests rely on that: a second serve of the same chunk takes a different path from the
 * first.
 */
#include "server/world/chunk_state.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/persist/test_world.h"
#include "server/world/testing/serving_rig.h"

namespace varnok::world {
namespace {

using testing::ServingRig;

// Runtime ids of the materials the test world interns, in order.
constexpr MaterialId kStone = 2, kGlow = 3, kGlass = 4, kRock = 5;

// The tables are indexed by material id, and 6 entries cover 0 to `kRock`, the highest. A further
// material needs a larger size here. Glow fails the darkness test by its emission and glass by
// being see-through, while stone and rock pass both.
LightTables tables() {
  LightTables t;
  t.emission.assign(6, 0);
  t.see_through.assign(6, 0);
  t.falloff.assign(6, 0);
  t.emission[kGlow] = light::pack(0, 15, 15, 15);
  t.see_through[kGlass] = 1;
  return t;
}

class ChunkStateTest : public varnok::testing::TestWorld {
 protected:
  // Without fluid ids the store opens normally but its fluid reads fail, which the retry test
  // makes use of.
  std::unique_ptr<ServingRig> rig(bool with_fluid_ids = true) {
    std::vector<std::string> materials{"m:stone", "m:glow", "m:glass", "m:rock"};
    WorldStore store = with_fluid_ids ? open(materials, {}) : open(materials);
    return std::make_unique<ServingRig>(std::move(store), 11, kStone, tables());
  }
  // Serves one whole-chunk request and gives its answer.
  std::optional<ChunkPayload> serve(ServingRig& r, std::string domain, ChunkPos pos,
                                    std::optional<ChunkLook> look = std::nullopt) {
    ChunkServingStats stats;
    size_t before = r.answers->size();
    load_chunk_state(r.ctx, r.request(std::move(domain), pos), std::move(look), stats);
    // One request must give exactly one answer, also when loading fails; this is what makes
    // `back()` the answer to this request.
    EXPECT_EQ(r.answers->size(), before + 1);
    return r.answers->got.back().payload;
  }
};

TEST_F(ChunkStateTest, AChunkThatCannotBeLoadedIsAnsweredWithNothing) {
  auto r = rig();
  // A sparse domain refuses to hold voxels, so making the chunk resident fails before any light or
  // fluid work.
  r->world.set_sparse_domains({"void"});
  log::Capture capture;
  EXPECT_FALSE(serve(*r, "void", {0, 0, 0}).has_value());
  auto events = capture.with_message(
      "could not load chunk: domain `void` holds no voxels; it takes entities and nothing else");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("pos"), "(0, 0, 0)");
  EXPECT_EQ(r->relights.load(), 0u);
  EXPECT_TRUE(r->watchers.sent.empty());
}

TEST_F(ChunkStateTest, ServesBlobFluidAndTheGeneratorsLookThenLightsOnce) {
  auto r = rig();
  auto first = serve(*r, "overworld", {2, 0, 0});
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->blob.empty());
  EXPECT_EQ(first->fluid, FluidLayer().encode());
  EXPECT_EQ(first->tint, (Tint{2, 100, 120}));
  ASSERT_TRUE(first->fog.has_value());
  EXPECT_EQ(first->fog->visibility, 64);
  EXPECT_EQ(r->relights.load(), 1u);
  EXPECT_NE(r->world.cached_chunk("overworld", {2, 0, 0}), nullptr);

  // Lit already: no relight, and its current light goes with the answer
  // alone, as the chunk's watchers have it. A look the caller brings is used
  // as it is, and the generator is not asked.
  EXPECT_FALSE(first->light.has_value()) << "a chunk lit afresh tells every watcher instead";
  r->watchers.sent.clear();
  // Any tint call would now throw, so the second serve can only succeed by using the look it was
  // given.
  r->generator.throw_in_tint = true;
  auto again = serve(*r, "overworld", {2, 0, 0}, ChunkLook{Tint{1, 2, 3}, std::nullopt});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->tint, (Tint{1, 2, 3}));
  EXPECT_FALSE(again->fog.has_value());
  EXPECT_EQ(r->relights.load(), 1u);
  EXPECT_TRUE(r->watchers.sent.empty());
  ASSERT_TRUE(again->light.has_value());
  EXPECT_EQ(*again->light, r->light.read().value()->find("overworld")->layers().at({2, 0, 0}).encode());
}

TEST_F(ChunkStateTest, AChunksBlobIsEncodedOncePerVersionAndDroppedWhenItChanges) {
  auto r = rig();
  const ChunkPos pos{2, 0, 0};
  // Either 0 or 1: whether the world holds a cached blob for this chunk.
  const auto blobs = [&] { return r->world.find_domain("overworld")->wire_blobs.count(pos); };
  // Encodes the resident chunk afresh, past the cache, so a stale cached blob would show up as a
  // difference.
  const auto current = [&] {
    return r->world.store().encode_chunk("overworld", pos, *r->world.cached_chunk("overworld", pos)).value();
  };
  auto first = serve(*r, "overworld", pos);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(blobs(), 1u);
  EXPECT_EQ(first->blob, current());
  EXPECT_EQ(serve(*r, "overworld", pos)->blob, first->blob);

  // An edit makes a new version: the next answer carries it.
  const WorldEdit edit{WorldEdit::WholeBlock, kRock, {32, 1, 1}, 0};
  // Block x 32 is the first of chunk x 2, so the edit falls in the chunk whose blob is cached.
  ASSERT_TRUE(r->world.apply_edit("overworld", edit, r->generator).ok());
  EXPECT_EQ(blobs(), 0u);
  auto edited = serve(*r, "overworld", pos);
  EXPECT_NE(edited->blob, first->blob);
  EXPECT_EQ(edited->blob, current());

  // A chunk that leaves takes its blob along.
  (void)r->world.flush();
  // The edit left the chunk unsaved, and a dirty chunk refuses to unload, hence the flush just
  // before.
  ASSERT_TRUE(r->world.unload_chunk("overworld", pos));
  EXPECT_EQ(blobs(), 0u);
}

TEST_F(ChunkStateTest, OnlyAWholeUnlitSilentMaterialIsDark) {
  auto r = rig();
  auto place = [&](ChunkPos pos, Chunk chunk) {
    // Puts the chunk straight into the resident set, so serving finds it there and the generator's
    // own terrain is not used.
    r->world.domain_chunks("overworld").chunks.insert_or_assign(pos, std::move(chunk));
    r->world.domain_chunks("overworld").resident.insert(pos);
  };
  // No chunk of the domain lit yet: not dark, whatever it holds.
  place({0, -5, 0}, Chunk::uniform({0, -5, 0}, kStone));
  // This serve also lights the chunk, which gives the domain its light store. The stone case below
  // needs that store to come out dark, so this step has to stay first.
  EXPECT_FALSE(serve(*r, "overworld", {0, -5, 0})->dark);

  Chunk two_slots = Chunk::uniform({0, -7, 0}, kStone);
  // Rock is as opaque and unlit as stone, so this chunk fails only because two palette slots are
  // in use.
  two_slots.set_block({0, 0, 0}, BlockState::uniform(kRock));
  struct Case {
    const char* name;
    ChunkPos pos;
    std::optional<Chunk> chunk;
    bool dark;
  };
  Case cases[] = {
      {"stone", {0, -6, 0}, Chunk::uniform({0, -6, 0}, kStone), true},
      {"glowing", {1, -6, 0}, Chunk::uniform({1, -6, 0}, kGlow), false},
      {"see-through", {2, -6, 0}, Chunk::uniform({2, -6, 0}, kGlass), false},
      {"air", {3, -6, 0}, Chunk::uniform({3, -6, 0}, 0), false},
      {"two slots in use", {0, -7, 0}, std::move(two_slots), false},
  };
  for (Case& c : cases) {
    place(c.pos, std::move(*c.chunk));
    EXPECT_EQ(serve(*r, "overworld", c.pos)->dark, c.dark) << c.name;
  }
}

TEST_F(ChunkStateTest, AFluidReadThatFailsIsTriedAgainInTheSecondStretch) {
  auto r = rig(/*with_fluid_ids=*/false);
  log::Capture capture;
  auto payload = serve(*r, "overworld", {0, 0, 0});
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->fluid, FluidLayer().encode());
  size_t failures = 0;
  for (const log::Event& e : capture.events())
    if (e.message.rfind("could not load a chunk's fluid: ", 0) == 0) ++failures;
  // One failure comes from the stretch before lighting and one from the stretch that encodes the
  // fluid. Neither spoils the answer, which carries an empty layer.
  EXPECT_EQ(failures, 2u);
}

TEST(ChunkLightBroadcast, SendsEveryChangedChunkWithALayerInOrder) {
  testing::RecordingWatchers watchers;
  LightStore light(LightTables{});
  // The store has no layers at all yet, so the call returns before looking at the changed chunks.
  broadcast_chunk_light(watchers, "overworld", light, {{0, 0, 0}});
  EXPECT_TRUE(watchers.sent.empty());
  light.layers().emplace(ChunkPos{1, 0, 0}, LightLayer());
  light.layers().emplace(ChunkPos{-1, 0, 0}, LightLayer());
  // The set is given as 1, 0, -1 but is walked in sorted order, so -1 is sent first. Chunk (0, 0,
  // 0) has no layer and is left out.
  broadcast_chunk_light(watchers, "overworld", light, {{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}});
  EXPECT_EQ(watchers.sent,
            (std::vector<std::pair<std::string, ChunkPos>>{{"overworld", {-1, 0, 0}}, {"overworld", {1, 0, 0}}}));
}

}  // namespace
}  // namespace varnok::world
