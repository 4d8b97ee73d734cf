// The simulation thread's end of the generation workers: it starts them,
// sends them chunk jobs and collects what they made, never waiting for them.
// It keeps the chunks in flight, so a chunk is never generated twice at once,
// and at most two jobs per worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/panic.h"
#include "core/sync.h"
#include "server/worldgen/jobs.h"
#include "server/worldgen/workers.h"

namespace varnok::worldgen {

struct GenerationStartError {
  enum class Kind { Spawn, Refused, Vanished };
  Kind kind = Kind::Spawn;
  uint64_t index = 0;  // Refused
  std::string text;    // the system's error, or the worker's refusal

  std::string message() const;
  Error to_error() const { return Error(message()); }
};

// A worker thread and whether it has ended (by returning or by a fault).
struct WorkerHandle {
  OwnedThread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

class GenerationQueue;
class StartingWorkers;

// Starts `count` workers (1 when `count` is 0) and waits until each has
// loaded its mods. The mods any of them refused to load are then in the
// shared disabled set; the workers take no job before `release`.
Result<StartingWorkers, GenerationStartError> start_workers(const WorkerConfig& config, uint64_t count);
// `start_workers`, then `release` with nothing more to disable and no maps.
Result<GenerationQueue, GenerationStartError> spawn_workers(const WorkerConfig& config, uint64_t count);

class GenerationQueue {
 public:
  static constexpr size_t kTimeWindow = 64;

  GenerationQueue(GenerationQueue&&) noexcept = default;
  GenerationQueue& operator=(GenerationQueue&&) = delete;
  // Closes the job channel, then waits for every worker to finish its job.
  ~GenerationQueue();

  // True when the job was sent and the chunk is now in flight; false at the
  // limit, when the chunk is in flight already, or when no worker is left.
  bool submit(std::string_view domain, ChunkPos pos, uint64_t seed);
  // What has arrived, in arrival order; never waits.
  std::vector<GeneratedChunk> collect();
  bool in_flight(std::string_view domain, ChunkPos pos) const;

  bool all_workers_ended() const;
  // The chunks taken by workers that have ended since the last call. They
  // leave the in-flight set: their answers will never come.
  std::vector<ChunkKey> give_up_lost_jobs();

  SharedDisabledMods& shared_disabled_mods() { return *shared_; }
  WorkerClocks& clocks() { return *clocks_; }
  size_t worker_count() const { return workers_.size(); }
  size_t in_flight_count() const { return in_flight_.size(); }
  uint64_t limit() const { return limit_; }
  uint64_t received() const { return received_; }
  uint64_t next_sequence() const { return next_sequence_; }
  // Microseconds, oldest first.
  const std::deque<uint64_t>& recent_generation_times() const { return recent_; }

 private:
  friend Result<StartingWorkers, GenerationStartError> start_workers(const WorkerConfig&, uint64_t);
  friend class StartingWorkers;
  GenerationQueue(mpsc::Sender<GenerationJob> jobs, mpsc::Receiver<GeneratedChunk> results)
      : jobs_(std::move(jobs)), results_(std::move(results)) {}

  std::optional<mpsc::Sender<GenerationJob>> jobs_;
  mpsc::Receiver<GeneratedChunk> results_;
  std::vector<WorkerHandle> workers_;
  std::vector<bool> reaped_;
  std::deque<uint64_t> recent_;
  std::shared_ptr<SharedDisabledMods> shared_;
  std::shared_ptr<WorkerClocks> clocks_;
  std::set<ChunkKey, std::less<>> in_flight_;
  uint64_t limit_ = 0;
  uint64_t received_ = 0;
  uint64_t next_sequence_ = 0;
};

// Workers that have loaded their mods and wait for the start to settle.
// Dropped without `release`, they end without having run a job.
class StartingWorkers {
 public:
  StartingWorkers(StartingWorkers&&) noexcept = default;
  StartingWorkers& operator=(StartingWorkers&&) = delete;

  // The mods some worker's VM refused to load, in byte order.
  const std::vector<std::string>& refused_mods() const { return refused_; }
  // Each of those mods with the workers that refused it, by index, ascending.
  const std::map<std::string, std::vector<uint64_t>, std::less<>>& refused_by() const { return refused_by_; }
  // Adds `disabled` (the simulation VM's disabled-set snapshot) to the shared
  // set and hands every worker the maps; from then on they take jobs.
  GenerationQueue release(const std::vector<std::string>& disabled, std::vector<detgen::MapRecord> maps);

 private:
  friend Result<StartingWorkers, GenerationStartError> start_workers(const WorkerConfig&, uint64_t);
  StartingWorkers(GenerationQueue queue, std::vector<mpsc::Sender<WorkerGo>> go,
                  std::map<std::string, std::vector<uint64_t>, std::less<>> refused_by)
      : queue_(std::move(queue)), go_(std::move(go)), refused_by_(std::move(refused_by)) {
    for (const auto& [id, workers] : refused_by_) refused_.push_back(id);
  }

  // Declared before `go_`, so it goes after it: the workers waiting for their
  // go learn that none comes before the queue waits for them to end.
  GenerationQueue queue_;
  std::vector<mpsc::Sender<WorkerGo>> go_;
  std::map<std::string, std::vector<uint64_t>, std::less<>> refused_by_;
  std::vector<std::string> refused_;
};

// Whole microseconds, saturating.
uint64_t to_micros(std::chrono::nanoseconds d);

}  // namespace varnok::worldgen
