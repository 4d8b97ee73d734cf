#include "server/worldgen/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "server/worldgen/queue.h"
#include "server/worldgen/testing/pool.h"

namespace varnok::worldgen {
namespace {

using testing::collect_at_least;
using testing::TestPool;
using testing::TestTerrain;

TEST(WorkerCount, FollowsTheVariableThenTheHardware) {
  struct Case {
    std::optional<std::string_view> variable;
    unsigned hardware;
    uint64_t expected;
  };
  const Case cases[] = {
      {"3", 8, 3},  {" 8 ", 2, 8}, {"+5", 2, 5}, {"40", 2, 16}, {"0", 8, 0},
      {"-1", 8, 4}, {"abc", 4, 2}, {"", 1, 1},   {"+", 7, 3},   {"123456789012345678901", 6, 3},
      {std::nullopt, 1, 1}, {std::nullopt, 2, 1}, {std::nullopt, 3, 1}, {std::nullopt, 4, 2},
      {std::nullopt, 5, 2}, {std::nullopt, 7, 3}, {std::nullopt, 8, 4}, {std::nullopt, 64, 4},
      {std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_count_from(c.variable, c.hardware), c.expected)
        << (c.variable ? std::string(*c.variable) : "unset") << " with " << c.hardware << " threads";
  }
}

TEST(WorkerCount, ReadsVarnokGenThreads) {
  setenv("VARNOK_GEN_THREADS", " 8 ", 1);
  EXPECT_EQ(worker_count(), 8u);
  setenv("VARNOK_GEN_THREADS", "abc", 1);
  EXPECT_EQ(worker_count(), worker_count_from(std::nullopt, std::thread::hardware_concurrency()));
  unsetenv("VARNOK_GEN_THREADS");
}

TEST(WorkerStart, RefusesWhenItsMaterialsDifferFromTheTicks) {
  std::vector<MaterialEntry> tick;
  for (MaterialId i = 0; i < 12; ++i) tick.push_back({"m:block" + std::to_string(i), static_cast<MaterialId>(i + 2)});
  std::vector<MaterialEntry> swapped = tick;
  std::swap(swapped[3].name, swapped[4].name);

  TestPool pool;
  pool.materials = tick;
  WorkerConfig config = pool.config();
  config.make_generator = [&](uint64_t index) -> Result<WorkerGenerator> {
    if (index == 1) return Error("could not load the mods: init.lua broke");
    return WorkerGenerator{std::make_unique<TestTerrain>(2), index == 2 ? swapped : tick, nullptr};
  };
  auto refused = spawn_workers(config, 3);
  ASSERT_FALSE(refused.ok());
  // Whichever refusal arrives first stops start-up.
  const std::string text = refused.error().message();
  EXPECT_TRUE(text == "generation worker 2 refused to start: registered 12 materials where the tick registered 12, "
                      "or in another order" ||
              text == "generation worker 1 refused to start: could not load the mods: init.lua broke")
      << text;

  config.make_generator = [&](uint64_t) -> Result<WorkerGenerator> {
    return WorkerGenerator{std::make_unique<TestTerrain>(2), swapped, nullptr};
  };
  auto one = spawn_workers(config, 1);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message(),
            "generation worker 0 refused to start: registered 12 materials where the tick registered 12, or in "
            "another order");
}

TEST(WorkerStart, ReadyWorkersAreAnnouncedAndNamed) {
  log::Capture capture;
  TestPool pool;
  std::mutex mutex;
  std::set<std::string> names;
  pool.setup = [&](uint64_t, TestTerrain&) {
    // The generator is made on the worker's own thread.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    names.insert(name);
  };
  auto queue = spawn_workers(pool.config(), 2);
  ASSERT_TRUE(queue.ok()) << queue.error().message();
  auto events = capture.with_message("terrain generates off the tick");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("workers"), "2");
  EXPECT_EQ(queue->worker_count(), 2u);
  EXPECT_EQ(names, (std::set<std::string>{"worldgen-0", "worldgen-1"}));
}

// Worker 1's VM refused "heavy" at load; the simulation's VM has disabled
// "sim" by the time the workers are let go. Each worker's generator fails
// (and gives air) when it runs one of the two, so a worker that generated
// before hearing of both would show it.
TEST(WorkerStart, ModsAnyVmRefusedAreDisabledInEveryWorkerBeforeItsFirstJob) {
  constexpr uint64_t kWorkers = 3;
  TestPool pool;
  pool.setup = [](uint64_t index, TestTerrain& t) {
    t.failing_mod = index % 2 == 0 ? "heavy" : "sim";
    if (index == 1) t.disable_mod("heavy");
  };
  log::Capture capture;
  auto started = start_workers(pool.config(), kWorkers);
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->refused_mods(), std::vector<std::string>{"heavy"});
  ASSERT_EQ(pool.generators.size(), kWorkers);
  // Loaded, and waiting: not announced, nothing generated.
  EXPECT_TRUE(capture.with_message("terrain generates off the tick").empty());

  GenerationQueue queue = started->release({"sim"}, {});
  EXPECT_EQ(capture.with_message("terrain generates off the tick").size(), 1u);
  auto everyone_worked = [&] {
    for (TestTerrain* t : pool.generators)
      if (t->generated == 0) return false;
    return true;
  };
  for (int32_t round = 0; round < 200 && !everyone_worked(); ++round) {
    size_t sent = 0;
    for (int32_t i = 0; i < int32_t(queue.limit()); ++i) sent += queue.submit("overworld", {round, 0, i}, 5) ? 1 : 0;
    for (const GeneratedChunk& answer : collect_at_least(queue, sent)) {
      EXPECT_FALSE(answer.terrain.failed) << debug_string(answer.pos);
      EXPECT_TRUE(answer.newly_disabled.empty()) << debug_string(answer.pos);
    }
  }
  ASSERT_TRUE(everyone_worked());
  for (TestTerrain* t : pool.generators) {
    EXPECT_TRUE(t->is_disabled("heavy"));
    EXPECT_TRUE(t->is_disabled("sim"));
  }
}

struct FaultCase {
  const char* name;
  std::function<void(TestTerrain&)> setup;
  bool failed;        // the answer is air that must not be saved
  bool neutral_look;  // tint 128s and no fog
  const char* logged;
};

TEST(WorkerJobs, FaultsCostOnlyWhatTheyTouch) {
  const FaultCase cases[] = {
      {"sound", [](TestTerrain&) {}, false, false, nullptr},
      {"generator fault", [](TestTerrain& t) { t.throw_in_generate = true; }, true, true,
       "generation panicked; the chunk is air"},
      // The terrain is sound when only the look fails: the chunk is kept.
      {"tinter fault", [](TestTerrain& t) { t.throw_in_tint = true; }, false, true,
       "chunk tint or fog panicked; the chunk keeps its terrain"},
      {"fogger fault", [](TestTerrain& t) { t.throw_in_fog = true; }, false, true,
       "chunk tint or fog panicked; the chunk keeps its terrain"},
      // A mod whose generator fails is disabled; tint and fog are still asked.
      {"failing mod", [](TestTerrain& t) { t.failing_mod = "rocks"; }, true, false, nullptr},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    TestPool pool;
    pool.setup = [&](uint64_t, TestTerrain& t) { c.setup(t); };
    auto queue = spawn_workers(pool.config(), 1);
    ASSERT_TRUE(queue.ok());
    ASSERT_TRUE(queue->submit("overworld", {3, 0, 0}, 99));
    ASSERT_TRUE(queue->submit("overworld", {4, -1, 0}, 99));
    auto answers = collect_at_least(*queue, 2);
    ASSERT_EQ(answers.size(), 2u);  // the worker goes on after a fault
    const GeneratedChunk& a = answers[0];
    EXPECT_EQ(a.pos, (ChunkPos{3, 0, 0}));
    EXPECT_EQ(a.seed, 99u);
    EXPECT_EQ(a.sequence, 0u);
    EXPECT_EQ(answers[1].sequence, 1u);
    EXPECT_EQ(a.terrain.failed, c.failed);
    EXPECT_EQ(a.terrain.chunk.pos(), (ChunkPos{3, 0, 0}));
    EXPECT_EQ(a.terrain.chunk.block_state(LocalBlockPos{0, 0, 0}).material, c.failed ? 0 : 2);
    EXPECT_EQ(a.tint == world::Tint{}, c.neutral_look);
    EXPECT_EQ(a.fog.has_value(), !c.neutral_look);
    EXPECT_EQ(a.summaries.size(), 5u);
    if (c.logged) {
      EXPECT_EQ(capture.with_message(c.logged).size(), 2u);
    }
    if (std::string(c.name) == "failing mod") {
      EXPECT_EQ(a.newly_disabled, std::vector<std::string>{"rocks"});
      EXPECT_TRUE(answers[1].newly_disabled.empty());
      EXPECT_FALSE(answers[1].terrain.failed);  // the mod no longer runs
    }
  }
}

TEST(WorkerJobs, FollowTheTicksDisabledModsExactly) {
  log::Capture capture;
  TestPool pool;
  pool.setup = [](uint64_t, TestTerrain& t) { t.failing_mod = "a"; };
  auto queue = spawn_workers(pool.config(), 1);
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue->submit("overworld", {0, 1, 0}, 1));
  auto first = collect_at_least(*queue, 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].newly_disabled, std::vector<std::string>{"a"});

  // The worker holds {a} of its own while the tick has only heard of {b}:
  // two sets of one entry each, and still b must be disabled.
  disable_mod_everywhere(queue->shared_disabled_mods(), {"b"});
  ASSERT_TRUE(queue->submit("overworld", {0, 2, 0}, 1));
  auto second = collect_at_least(*queue, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].newly_disabled.empty());  // caught up before the job, not during it
  ASSERT_EQ(pool.generators.size(), 1u);
  EXPECT_TRUE(pool.generators[0]->is_disabled("b"));

  // Reported by several workers, a mod is announced once.
  disable_mod_everywhere(queue->shared_disabled_mods(), {"a"});
  disable_mod_everywhere(queue->shared_disabled_mods(), {"a", "b"});
  EXPECT_EQ(capture.with_message("mod disabled in every generation worker").size(), 2u);
  EXPECT_EQ(queue->shared_disabled_mods().ids(), (std::set<std::string, std::less<>>{"a", "b"}));
}

}  // namespace
}  // namespace varnok::worldgen
