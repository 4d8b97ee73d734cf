#include "server/worldgen/serving.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/persist/test_world.h"
#include "server/world/summaries.h"
#include "server/world/testing/serving_rig.h"
#include "server/worldgen/testing/pool.h"

namespace varnok::worldgen {
namespace {

using world::ChunkServingStats;
using world::testing::ServingRig;

constexpr MaterialId kStone = 2, kDirt = 3;

class ServingTest : public varnok::testing::TestWorld {
 protected:
  std::unique_ptr<ServingRig> rig() {
    return std::make_unique<ServingRig>(open({"m:stone", "m:dirt"}, {}), 11, kStone, LightTables{});
  }
  // Steps until nothing waits any more (or a minute has gone).
  ChunkServingStats settle(ServingRig& r, GenerationQueue& queue, GenerationWaits& waits, ChunkServingStats total) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
      ChunkServingStats s = adopt_generated_chunks(r.ctx, r.requests, &queue, waits);
      total.chunks += s.chunks;
      total.summaries += s.summaries;
      total.back += s.back;
      total.to_workers += s.to_workers;
      if (s.waiting == 0 && r.requests.queue.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return total;
  }
  // Steps without workers until everything finished is adopted; the budget
  // may spread that over several steps.
  ChunkServingStats drain(ServingRig& r, GenerationWaits& waits) {
    ChunkServingStats total;
    for (int i = 0; i < 100 && !waits.finished.empty(); ++i) {
      ChunkServingStats s = adopt_generated_chunks(r.ctx, r.requests, nullptr, waits);
      total.chunks += s.chunks;
      total.summaries += s.summaries;
      total.back += s.back;
    }
    return total;
  }
  GeneratedChunk answer_for(ChunkPos pos, uint64_t sequence, MaterialId fill, bool failed = false) {
    Chunk chunk = Chunk::uniform(pos, fill);
    auto pyramid = world::summarise_chunk(chunk, nullptr, Fluids(), MaterialTranslation::identity());
    GeneratedChunk a{"overworld", pos, 11, sequence, {std::move(chunk), std::nullopt, failed}, std::move(pyramid),
                     {}, world::Tint{9, 9, 9}, std::nullopt, std::chrono::nanoseconds(0), std::nullopt};
    return a;
  }
  int64_t summary_rows(ChunkPos p) {
    auto conn = raw();
    return WorldStore::count_chunk_summaries(conn, "overworld", p).value();
  }
};

TEST(ServingBudget, ProjectsTheAverageCostOfWhatWasServed) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds so_far, cost;
    uint64_t served;
    bool allowed;
  };
  const Case cases[] = {
      {milliseconds(500), milliseconds(500), 0, true},  // the first item always goes
      {milliseconds(19), milliseconds(20), 2, true},    // 29 ms projected
      {milliseconds(20), milliseconds(20), 2, false},   // 30 ms is not under 30 ms
      {milliseconds(0), milliseconds(31), 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serving_budget_allows(c.so_far, c.cost, c.served), c.allowed) << c.so_far.count();
}

TEST_F(ServingTest, NothingQueuedServesNothing) {
  auto r = rig();
  GenerationWaits waits;
  ChunkServingStats s = adopt_generated_chunks(r->ctx, r->requests, nullptr, waits);
  EXPECT_EQ(s.chunks + s.summaries + s.deferred + s.to_workers + s.back + s.waiting, 0u);
}

TEST_F(ServingTest, RequestsForOneMissingChunkShareOneJob) {
  struct Case {
    const char* name;
    std::vector<bool> summary;  // one request each
    bool resident;
  };
  const Case cases[] = {
      {"two whole", {false, false}, true},
      {"summary and whole", {true, false}, true},
      {"summaries only", {true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_unique<ServingRig>(open({"m:stone", "m:dirt"}, {}), 11, kStone, LightTables{});
    testing::TestPool pool;
    auto queue = spawn_workers(pool.config(), 1);
    ASSERT_TRUE(queue.ok());
    ChunkPos pos{5, 0, 5 + static_cast<int>(&c - cases)};
    for (bool summary : c.summary) r->ask("overworld", pos, summary, 2);
    GenerationWaits waits;
    ChunkServingStats first = adopt_generated_chunks(r->ctx, r->requests, &*queue, waits);
    EXPECT_EQ(first.to_workers, 2u);
    EXPECT_EQ(queue->next_sequence(), 1u);
    ChunkServingStats total = settle(*r, *queue, waits, first);
    EXPECT_EQ(total.back, 1u);
    size_t summaries = std::count(c.summary.begin(), c.summary.end(), true);
    EXPECT_EQ(total.summaries, summaries);
    EXPECT_EQ(total.chunks, c.summary.size() - summaries);
    EXPECT_EQ(r->world.cached_chunk("overworld", pos) != nullptr, c.resident);
    ASSERT_EQ(r->answers->size(), 2u);
    for (const auto& a : r->answers->got) EXPECT_TRUE(a.payload.has_value());
  }
}

TEST_F(ServingTest, AnswersAreAdoptedInSequenceOrder) {
  auto r = rig();
  GenerationWaits waits;
  waits.finished.emplace(5, answer_for({5, 0, 0}, 5, kStone));
  waits.finished.emplace(4, answer_for({4, 0, 0}, 4, kStone));
  waits.waiting[{"overworld", {5, 0, 0}}].push_back(r->request("overworld", {5, 0, 0}));
  waits.waiting[{"overworld", {4, 0, 0}}].push_back(r->request("overworld", {4, 0, 0}));
  ChunkServingStats s = drain(*r, waits);
  EXPECT_EQ(s.back, 2u);
  EXPECT_EQ(s.chunks, 2u);
  ASSERT_EQ(r->answers->size(), 2u);
  EXPECT_EQ(r->answers->got[0].pos, (ChunkPos{4, 0, 0}));
  EXPECT_EQ(r->answers->got[1].pos, (ChunkPos{5, 0, 0}));
  EXPECT_EQ(r->answers->got[0].payload->tint, (world::Tint{9, 9, 9}));  // the worker's look
}

TEST_F(ServingTest, ALateAnswerNeverOverwritesTheWorld) {
  auto r = rig();
  GenerationWaits waits;
  ChunkPos kept{0, 0, 0}, saved{1, 0, 0};
  // One chunk became resident and was edited while its job ran; the other
  // was also written and let go.
  for (ChunkPos p : {kept, saved}) r->world.watch_generation("overworld", p);
  for (ChunkPos p : {kept, saved}) {
    ASSERT_TRUE(r->world.ensure_chunk("overworld", p, r->generator).ok());
    world::WorldEdit edit{world::WorldEdit::WholeBlock, kDirt, {p.x * 16, 15, 0}, 0};
    ASSERT_TRUE(r->world.apply_edit("overworld", edit, r->generator).ok());
  }
  r->world.save_chunk_batch(std::chrono::milliseconds(8));
  ASSERT_TRUE(r->world.unload_chunk("overworld", saved));
  for (ChunkPos p : {kept, saved}) {
    waits.finished.emplace(p.x, answer_for(p, p.x, kStone));
    waits.waiting[{"overworld", p}].push_back(r->request("overworld", p));
    waits.waiting[{"overworld", p}].push_back(r->request("overworld", p, true, 1));
  }
  r->world.store_calls().take();
  drain(*r, waits);
  // Told from the world's own record, not by asking the store per answer:
  // the one chunk read is the let-go one, brought back to answer its request.
  const auto calls = r->world.store_calls().take();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const world::StoreCall& c) { return std::string_view(c.name) == "load chunk"; }),
            1);
  for (ChunkPos p : {kept, saved}) {
    const Chunk* chunk = r->world.cached_chunk("overworld", p);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->block_state(LocalBlockPos{0, 15, 0}).material, kDirt) << p.x;
  }
  // The summaries describe the edited chunk, not the worker's stone.
  for (const auto& a : r->answers->got) {
    if (!a.summary) continue;
    ASSERT_TRUE(a.payload.has_value());
    auto level1 = ChunkSummary::decode(a.payload->blob);
    ASSERT_TRUE(level1.ok());
    EXPECT_EQ(level1->samples()[0 + 15 * 16], kDirt);
  }
}

TEST_F(ServingTest, AirFromAFailedGenerationIsServedButNeverSaved) {
  auto r = rig();
  GenerationWaits waits;
  ChunkPos p{7, 0, 0};
  waits.finished.emplace(0, answer_for(p, 0, 0, /*failed=*/true));
  waits.waiting[{"overworld", p}].push_back(r->request("overworld", p, true, 3));
  waits.waiting[{"overworld", p}].push_back(r->request("overworld", p));
  adopt_generated_chunks(r->ctx, r->requests, nullptr, waits);
  ASSERT_EQ(r->answers->size(), 2u);
  EXPECT_TRUE(r->answers->got[0].payload.has_value());
  EXPECT_NE(r->world.cached_chunk("overworld", p), nullptr);
  EXPECT_EQ(r->world.dirty_count(), 0u);
  r->world.save_chunk_batch(std::chrono::milliseconds(8));
  EXPECT_EQ(summary_rows(p), 0);
}

TEST_F(ServingTest, TheJobLimitPutsTheRestBackInOrder) {
  auto r = rig();
  testing::TestPool pool;
  auto queue = spawn_workers(pool.config(), 2);
  ASSERT_TRUE(queue.ok());
  for (int i = 0; i < 6; ++i) r->ask("overworld", {i, 1, 0});
  GenerationWaits waits;
  ChunkServingStats s = adopt_generated_chunks(r->ctx, r->requests, &*queue, waits);
  EXPECT_EQ(s.to_workers, 4u);
  EXPECT_EQ(s.deferred, 2u);
  ASSERT_EQ(r->requests.queue.size(), 2u);
  EXPECT_EQ(r->requests.queue[0].pos, (ChunkPos{4, 1, 0}));
  EXPECT_EQ(r->requests.queue[1].pos, (ChunkPos{5, 1, 0}));
  settle(*r, *queue, waits, {});
  EXPECT_EQ(r->answers->size(), 6u);
}

TEST_F(ServingTest, RequestsOfADeadWorkerAreServedAgain) {
  auto r = rig();
  testing::TestPool pool;
  ChunkPos doomed{3, 3, 3};
  pool.setup = [&](uint64_t, testing::TestTerrain& t) { t.die_at = doomed; };
  auto queue = spawn_workers(pool.config(), 2);
  ASSERT_TRUE(queue.ok());
  r->ask("overworld", doomed);
  GenerationWaits waits;
  EXPECT_EQ(adopt_generated_chunks(r->ctx, r->requests, &*queue, waits).to_workers, 1u);
  // The job kills whichever worker takes it. Were a dead worker's job kept
  // in flight, the request would wait behind the living worker for ever; it
  // is served again instead, and once both have died, on the tick.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (r->answers->size() == 0 && std::chrono::steady_clock::now() < give_up) {
    adopt_generated_chunks(r->ctx, r->requests, &*queue, waits);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(r->answers->size(), 1u);
  EXPECT_TRUE(r->answers->got[0].payload.has_value());
  EXPECT_TRUE(queue->all_workers_ended());
}

TEST_F(ServingTest, ModsDisabledAnywhereReachEveryVm) {
  auto r = rig();
  testing::TestPool pool;
  auto queue = spawn_workers(pool.config(), 1);
  ASSERT_TRUE(queue.ok());
  GenerationWaits waits;
  GeneratedChunk a = answer_for({0, 9, 0}, 100, 0);
  a.newly_disabled = {"worker_mod"};
  waits.finished.emplace(100, std::move(a));
  r->generator.disable_mod("tick_mod");
  adopt_generated_chunks(r->ctx, r->requests, &*queue, waits);
  EXPECT_TRUE(r->generator.is_disabled("worker_mod"));
  EXPECT_EQ(queue->shared_disabled_mods().ids(), (std::set<std::string, std::less<>>{"tick_mod", "worker_mod"}));
}

// Everything the light of a served world shows: every lit chunk's form and
// light, and the light messages sent, in order.
struct LitWorld {
  std::map<ChunkPos, std::pair<bool, std::vector<Light>>> layers;
  std::vector<std::pair<std::string, ChunkPos>> sent;
  friend bool operator==(const LitWorld&, const LitWorld&) = default;
};

LitWorld lit_world(ServingRig& r) {
  LitWorld out;
  auto light = must_lock(r.light.read(), "the light store");
  if (const LightStore* store = light->find("overworld")) {
    for (const auto& [pos, layer] : store->layers()) {
      std::vector<Light> values(kBlocksPerChunk);
      for (uint32_t i = 0; i < kBlocksPerChunk; ++i) values[i] = layer.at(i);
      out.layers.emplace(pos, std::make_pair(layer.is_uniform(), std::move(values)));
    }
  }
  out.sent = r.watchers.sent;
  return out;
}

// The chunks of a small box around the surface, asked for in a fixed shuffle.
std::vector<ChunkPos> box_requests() {
  std::vector<ChunkPos> out;
  for (int32_t y = -1; y <= 1; ++y)
    for (int32_t z = 0; z < 3; ++z)
      for (int32_t x = 0; x < 3; ++x) out.push_back({x, y, z});
  std::shuffle(out.begin(), out.end(), std::mt19937(3));
  return out;
}

// With one worker the chunks are adopted in the order they were asked for,
// whoever lights them: light worked out on the worker must leave the world
// lit exactly as the tick lights it, and send the same light messages. Where
// the light alone cannot be trusted (other tables, edits waiting to be relit
// near the chunk) the tick lights the chunk whole.
TEST_F(ServingTest, LightWorkedOutOnTheWorkerLightsTheWorldAsTheTickDoes) {
  struct Case {
    const char* name;
    std::optional<LightTables> worker_tables;
    bool edits_wait = false;
    bool expect_lit_alone = false;
  };
  LightTables other;
  other.see_through = {0, 0, 1};  // stone lets light through
  const Case cases[] = {
      {"the tick lights every chunk", std::nullopt},
      {"the workers light each chunk alone", LightTables{}, false, true},
      {"the workers used other tables", other},
      {"edits wait for their light near every chunk", LightTables{}, true},
  };
  std::optional<LitWorld> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = std::make_unique<ServingRig>(open({"m:stone", "m:dirt"}, {}), 11, kStone, LightTables{});
    if (c.edits_wait) r->ctx.unsettled_near = [](std::string_view, ChunkPos) { return true; };
    testing::TestPool pool;
    if (c.worker_tables) pool.light_tables = std::make_shared<const LightTables>(*c.worker_tables);
    auto queue = spawn_workers(pool.config(), 1);
    ASSERT_TRUE(queue.ok());
    for (ChunkPos p : box_requests()) r->ask("overworld", p);
    GenerationWaits waits;
    uint64_t lit_alone = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (r->answers->size() < box_requests().size() && std::chrono::steady_clock::now() < give_up) {
      lit_alone += adopt_generated_chunks(r->ctx, r->requests, &*queue, waits).lit_alone;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(r->answers->size(), box_requests().size());
    if (c.expect_lit_alone) {
      EXPECT_GT(lit_alone, 0u);
    } else {
      EXPECT_EQ(lit_alone, 0u);
    }
    LitWorld lit = lit_world(*r);
    EXPECT_FALSE(lit.layers.empty());
    if (!reference) {
      reference = std::move(lit);
    } else {
      EXPECT_TRUE(lit == *reference);
    }
  }
}

// However many workers generate, and in whatever order their chunks come
// back, the world ends with the same chunks and the same light.
TEST_F(ServingTest, ChunksAndLightAreTheSameWhateverTheNumberOfWorkers) {
  std::optional<uint64_t> first;
  for (uint64_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    auto r = rig();
    testing::TestPool pool;
    pool.light_tables = std::make_shared<const LightTables>();
    auto queue = spawn_workers(pool.config(), workers);
    ASSERT_TRUE(queue.ok());
    for (ChunkPos p : box_requests()) r->ask("overworld", p);
    GenerationWaits waits;
    settle(*r, *queue, waits, {});
    ASSERT_EQ(r->answers->size(), box_requests().size());
    const uint64_t hash = world::testing::world_hash(*r, "overworld");
    if (!first) first = hash;
    EXPECT_EQ(hash, *first);
  }
}

}  // namespace
}  // namespace varnok::worldgen
