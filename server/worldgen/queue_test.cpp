/*
 * Exercises the generation queue with workers started by `spawn_workers` from a `TestPool` config:
 * jobs go in through `submit`, and collecting the answers frees places for more. Each pool is
 * declared before its queue, so the queue's destructor joins the workers while the pool still
 * exists. Other tests cover key order, a worker that dies on a job and starts that fail.
 */
#include "server/worldgen/queue.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "server/worldgen/testing/pool.h"

namespace varnok::worldgen {
namespace {

using testing::collect_at_least;
using testing::TestPool;
using testing::TestTerrain;

TEST(GenerationQueue, KeysOrderByDomainBytesThenPosition) {
  // "a" sorts before "ab" as its prefix, and x decides before y, so {-1, 5, 0} comes before {0, 0,
  // 0}.
  std::set<ChunkKey> keys{{"b", {0, 0, 0}}, {"ab", {0, 0, 0}}, {"a", {0, 0, 1}}, {"a", {0, 0, 0}}, {"a", {-1, 5, 0}}};
  std::vector<ChunkKey> order(keys.begin(), keys.end());
  EXPECT_EQ(order, (std::vector<ChunkKey>{
                       {"a", {-1, 5, 0}}, {"a", {0, 0, 0}}, {"a", {0, 0, 1}}, {"ab", {0, 0, 0}}, {"b", {0, 0, 0}}}));
}

TEST(GenerationQueue, NoWorkersStillStartsOne) {
  TestPool pool;
  auto queue = spawn_workers(pool.config(), 0);
  ASSERT_TRUE(queue.ok());
  EXPECT_EQ(queue->worker_count(), 1u);
  // A count of 0 is raised to 1, and the limit is 2 * 1 = 2.
  EXPECT_EQ(queue->limit(), 2u);
}

TEST(GenerationQueue, SubmitDeduplicatesAndHoldsTwoJobsPerWorker) {
  TestPool pool;
  auto queue = spawn_workers(pool.config(), 4);
  ASSERT_TRUE(queue.ok());
  EXPECT_TRUE(queue->submit("overworld", {0, 0, 0}, 5));
  EXPECT_FALSE(queue->submit("overworld", {0, 0, 0}, 5));
  EXPECT_EQ(queue->next_sequence(), 1u);  // the refused submit used no number
  EXPECT_TRUE(queue->in_flight("overworld", {0, 0, 0}));
  EXPECT_FALSE(queue->in_flight("caves", {0, 0, 0}));
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(queue->submit("overworld", {i, 0, 0}, 5)) << i;
  // Finished jobs stay in flight until they are collected, so the limit of 2 * 4 = 8 is reached
  // however fast the workers are.
  EXPECT_FALSE(queue->submit("overworld", {8, 0, 0}, 5));  // the ninth distinct chunk
  EXPECT_EQ(queue->next_sequence(), 8u);

  auto answers = collect_at_least(*queue, 1);
  ASSERT_GE(answers.size(), 1u);
  EXPECT_TRUE(queue->submit("overworld", {8, 0, 0}, 5));
  // The argument is computed before `answers` is replaced: if the first wait brought 3, another 9
  // - 3 = 6 are awaited.
  answers = collect_at_least(*queue, 9 - answers.size());
  EXPECT_EQ(queue->received(), 9u);
  EXPECT_EQ(queue->in_flight_count(), 0u);
}

TEST(GenerationQueue, KeepsTheLast64GenerationTimes) {
  TestPool pool;
  auto queue = spawn_workers(pool.config(), 1);
  ASSERT_TRUE(queue.ok());
  // One more than the window holds, so the last answer pushes out the oldest time. Collecting
  // after each submit keeps the queue below its limit of 2.
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(queue->submit("overworld", {i, 3, 0}, 5));
    ASSERT_EQ(collect_at_least(*queue, 1).size(), 1u);
  }
  EXPECT_EQ(queue->recent_generation_times().size(), 64u);
  EXPECT_TRUE(queue->collect().empty());
  EXPECT_EQ(to_micros(std::chrono::milliseconds(1500)), 1500000u);
  EXPECT_EQ(to_micros(std::chrono::nanoseconds(-5)), 0u);
}

TEST(GenerationQueue, AWorkerThatDiesGivesUpItsJob) {
  log::Capture capture;
  TestPool pool;
  pool.setup = [](uint64_t, TestTerrain& t) { t.die_at = ChunkPos{1, 2, 3}; };
  auto queue = spawn_workers(pool.config(), 1);
  ASSERT_TRUE(queue.ok());
  ASSERT_TRUE(queue->submit("overworld", {1, 2, 3}, 5));
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Only workers marked as ended are looked at for lost jobs, so the test waits for that mark; the
  // deadline keeps a failure from hanging it.
  while (!queue->all_workers_ended() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(queue->all_workers_ended());
  EXPECT_EQ(queue->give_up_lost_jobs(), (std::vector<ChunkKey>{{"overworld", {1, 2, 3}}}));
  // The worker was marked as reaped by the first call, so its job is not reported twice.
  EXPECT_TRUE(queue->give_up_lost_jobs().empty());
  EXPECT_FALSE(queue->in_flight("overworld", {1, 2, 3}));

  // The chunk is no longer in flight and the limit is not reached, so this refusal comes from the
  // closed job channel.
  EXPECT_FALSE(queue->submit("overworld", {1, 2, 3}, 5));
  EXPECT_EQ(capture.with_message("every generation worker has stopped; generating on the tick").size(), 1u);
  EXPECT_TRUE(queue->collect().empty());
}

TEST(GenerationQueue, StartErrorsSayWhatWentWrong) {
  EXPECT_EQ((GenerationStartError{GenerationStartError::Kind::Refused, 2, "T"}.message()),
            "generation worker 2 refused to start: T");
  EXPECT_EQ((GenerationStartError{GenerationStartError::Kind::Spawn, 0, "no threads"}.message()),
            "could not spawn a generation worker: no threads");
  // A worker that faults before it reports (say, on the float-mode check).
  TestPool pool;
  WorkerConfig config = pool.config();
  // Both workers fault before reporting, which closes the report channel and ends the wait in
  // `start_workers` with `Vanished`.
  config.make_generator = [](uint64_t) -> Result<WorkerGenerator> { panic("subnormals are flushed"); };
  auto gone = spawn_workers(config, 2);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "a worker exited before reporting");
}

}  // namespace
}  // namespace varnok::worldgen
