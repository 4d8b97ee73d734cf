#include "server/worldgen/queue.h"

#include <algorithm>

#include <limits>
#include <set>
#include <system_error>

#include "core/log.h"

namespace varnok::worldgen {
namespace {

constexpr const char* kTarget = "varnok_server::worldgen";
// The channels are unbounded: a send never waits for the other side.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

// However a worker's body leaves, a fault included, it lets go of the job
// channel and only then counts as ended: once no worker holds the channel, a
// submit learns that nobody will take its job.
struct Leaving {
  JobReceiver& jobs;
  std::shared_ptr<std::atomic<bool>> ended;
  ~Leaving() {
    jobs.reset();
    ended->store(true);
  }
};

}  // namespace

std::string GenerationStartError::message() const {
  switch (kind) {
    case Kind::Spawn: return "could not spawn a generation worker: " + text;
    case Kind::Refused: return "generation worker " + std::to_string(index) + " refused to start: " + text;
    case Kind::Vanished: return "a worker exited before reporting";
  }
  return {};
}

uint64_t to_micros(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<uint64_t>(d.count()) / 1000;
}

Result<StartingWorkers, GenerationStartError> start_workers(const WorkerConfig& config, uint64_t count) {
  const uint64_t n = count == 0 ? 1 : count;
  auto [job_tx, job_rx] = mpsc::channel<GenerationJob>(kUnbounded);
  auto jobs = std::make_shared<Guarded<mpsc::Receiver<GenerationJob>>>("the job receiver", std::move(job_rx));
  auto [result_tx, result_rx] = mpsc::channel<GeneratedChunk>(kUnbounded);
  auto [report_tx, report_rx] = mpsc::channel<WorkerReport>(kUnbounded);

  GenerationQueue queue(std::move(job_tx), std::move(result_rx));
  // After the queue, so that on every way out the workers are told first
  // that no go comes, and only then waited for.
  std::vector<mpsc::Sender<WorkerGo>> go;
  queue.shared_ = std::make_shared<SharedDisabledMods>();
  queue.clocks_ = std::make_shared<WorkerClocks>(n);
  for (uint64_t i = 0; i < n; ++i) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto [go_tx, go_rx] = mpsc::channel<WorkerGo>(1);
    go.push_back(std::move(go_tx));
    // Held by a pointer: a thread's body is copied, a receiver cannot be.
    auto body = [i, config, jobs, results = result_tx, report = report_tx,
                 go = std::make_shared<mpsc::Receiver<WorkerGo>>(std::move(go_rx)), shared = queue.shared_,
                 clocks = queue.clocks_, ended]() mutable {
      Leaving leaving{jobs, ended};
      worker_loop(i, config, jobs, std::move(results), *shared, std::move(report), std::move(*go), (*clocks)[i]);
    };
    try {
      queue.workers_.push_back({OwnedThread::spawn("worldgen-" + std::to_string(i), std::move(body)), ended});
    } catch (const std::system_error& e) {
      return GenerationStartError{GenerationStartError::Kind::Spawn, 0, e.what()};
    }
  }
  queue.reaped_.assign(n, false);
  {
    // The spawner's own ends must go before it waits, so that the channel
    // closes once every worker is gone.
    auto drop = std::move(report_tx);
  }
  jobs.reset();
  {
    auto drop = std::move(result_tx);
  }

  std::map<std::string, std::vector<uint64_t>, std::less<>> refused_by;
  for (uint64_t ready = 0; ready < n; ++ready) {
    auto report = report_rx.recv();
    if (!report.ok()) return GenerationStartError{GenerationStartError::Kind::Vanished, 0, {}};
    if (report->refusal)
      return GenerationStartError{GenerationStartError::Kind::Refused, report->index, *report->refusal};
    for (const std::string& id : report->refused_mods) refused_by[id].push_back(report->index);
  }
  for (auto& [id, workers] : refused_by) std::sort(workers.begin(), workers.end());
  StartingWorkers starting(std::move(queue), std::move(go), std::move(refused_by));
  // The start says once which VMs refused each mod; here it only spreads.
  starting.queue_.shared_->disable(starting.refused_mods(), SharedDisabledMods::Quiet);
  return starting;
}

Result<GenerationQueue, GenerationStartError> spawn_workers(const WorkerConfig& config, uint64_t count) {
  auto started = start_workers(config, count);
  if (!started.ok()) return std::move(started).error();
  return started->release({}, {});
}

GenerationQueue StartingWorkers::release(const std::vector<std::string>& disabled,
                                         std::vector<detgen::MapRecord> maps) {
  // Each of these was logged as the simulation's VM disabled it.
  queue_.shared_->disable(disabled, SharedDisabledMods::Quiet);
  auto shared_maps = std::make_shared<const std::vector<detgen::MapRecord>>(std::move(maps));
  // A worker that has ended meanwhile no longer takes its go; the queue
  // learns of it as of any worker that ends.
  for (mpsc::Sender<WorkerGo>& worker : go_) (void)worker.send(WorkerGo{shared_maps});
  go_.clear();
  log::info(kTarget, "terrain generates off the tick", {{"workers", std::to_string(queue_.workers_.size())}});
  queue_.limit_ = 2 * queue_.workers_.size();
  return std::move(queue_);
}

GenerationQueue::~GenerationQueue() {
  jobs_.reset();
  for (WorkerHandle& w : workers_) {
    if (auto fault = w.thread.join()) {
      log::error(kTarget, "a generation worker stopped with a fault: " + *fault, {{"thread", w.thread.name()}});
    }
  }
}

bool GenerationQueue::submit(std::string_view domain, ChunkPos pos, uint64_t seed) {
  if (in_flight_.size() >= limit_) return false;
  ChunkKey key{std::string(domain), pos};
  if (in_flight_.count(key) != 0) return false;
  uint64_t sequence = next_sequence_++;
  if (!jobs_ || !jobs_->send(GenerationJob{key.domain, seed, sequence, pos}).ok()) {
    log::error(kTarget, "every generation worker has stopped; generating on the tick");
    return false;
  }
  in_flight_.insert(std::move(key));
  return true;
}

std::vector<GeneratedChunk> GenerationQueue::collect() {
  std::vector<GeneratedChunk> out;
  for (;;) {
    auto next = results_.try_recv();
    if (!next.ok()) break;
    GeneratedChunk answer = std::move(next).value();
    if (auto it = in_flight_.find(ChunkKey{answer.domain, answer.pos}); it != in_flight_.end()) in_flight_.erase(it);
    ++received_;
    if (recent_.size() == kTimeWindow) recent_.pop_front();
    recent_.push_back(to_micros(answer.generation_time));
    out.push_back(std::move(answer));
  }
  return out;
}

bool GenerationQueue::in_flight(std::string_view domain, ChunkPos pos) const {
  return in_flight_.count(ChunkKey{std::string(domain), pos}) != 0;
}

bool GenerationQueue::all_workers_ended() const {
  for (const WorkerHandle& w : workers_) {
    if (!w.ended->load()) return false;
  }
  return true;
}

std::vector<ChunkKey> GenerationQueue::give_up_lost_jobs() {
  std::vector<ChunkKey> lost;
  for (size_t i = 0; i < workers_.size(); ++i) {
    if (reaped_[i] || !workers_[i].ended->load()) continue;
    reaped_[i] = true;
    auto clock = (*clocks_)[i].lock_ignoring_poison();
    if (!clock->job) continue;
    auto it = in_flight_.find(*clock->job);
    if (it != in_flight_.end()) {
      lost.push_back(*it);
      in_flight_.erase(it);
    }
    clock->job.reset();
  }
  return lost;
}

}  // namespace varnok::worldgen
