/*
 * Runs the generation workers' side of the job pipeline and settles how many workers to start. A
 * worker builds its generator, checks its materials against the simulation's, reports, waits for
 * the go, then turns each job from the shared receiver into terrain, tint, fog, summaries,
 * optional light and an encoded blob. Before a job it catches up with the shared disabled mods;
 * with the answer it sends back the mods its own generator disabled meanwhile. Workers share that
 * set and the job receiver, both behind locks.
 */
#include "server/worldgen/workers.h"
#include "core/pos_text.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <thread>

#include "core/detgen/float_mode.h"
#include "core/log.h"

namespace varnok::worldgen {
namespace {

constexpr const char* kTarget = "varnok_server::worldgen";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Accepts surrounding blanks and one leading plus; anything else that isn't a digit gives none, so
// "-1", "abc" and a lone "+" count as no number.
std::optional<uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the value can't wrap. With 1844674407370955161 so far, a next
    // digit of 5 gives exactly the 64-bit maximum and passes, while 6 gives none.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Both lists must already be sorted, as `std::set_difference` requires; callers pass them through
// `sorted`.
std::vector<std::string> sorted_difference(const std::vector<std::string>& after,
                                           const std::vector<std::string>& before) {
  std::vector<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  return now > start ? now - start : std::chrono::nanoseconds{0};
}

}  // namespace

// ---- Disabled mods ----

void SharedDisabledMods::disable(const std::vector<std::string>& ids, Logging logging) {
  // One lock covers the whole batch, so a reader sees all of its ids or none. If the lock is
  // poisoned the ids are dropped silently.
  auto state = state_.lock();
  if (!state.ok()) return;
  for (const std::string& id : ids) {
    if (!(*state)->ids.insert(id).second) continue;
    // Raised once per id that is really new: adding {"a", "b"} to a set holding "a" moves the
    // version by one, and repeating known ids leaves workers nothing to catch up on.
    ++(*state)->version;
    // The failure's own event already named every VM this reaches.
    if (logging == Logged) log::debug(kTarget, "mod disabled in every generation worker", {{"mod_id", id}});
  }
}

std::optional<std::pair<std::set<std::string, std::less<>>, uint64_t>> SharedDisabledMods::changed_since(
    uint64_t seen_version) {
  auto state = state_.lock();
  if (!state.ok() || (*state)->version == seen_version) return std::nullopt;
  // Set and version are copied under the same lock, so a worker that stores this version has seen
  // every id behind it.
  return std::make_pair((*state)->ids, (*state)->version);
}

std::set<std::string, std::less<>> SharedDisabledMods::ids() {
  auto state = state_.lock();
  // A poisoned lock reads the same as an empty set here.
  if (!state.ok()) return {};
  return (*state)->ids;
}

void disable_mod_everywhere(SharedDisabledMods& shared, const std::vector<std::string>& ids) {
  shared.disable(ids);
}

// ---- Worker count ----

uint64_t worker_count_from(std::optional<std::string_view> variable, unsigned hardware_threads) {
  if (variable) {
    // A readable count wins even when it is zero: "0" gives 0 and "40" gives 16. Unreadable text
    // falls through to the hardware rule.
    if (auto n = parse_count(*variable)) return std::min<uint64_t>(*n, 16);
  }
  if (hardware_threads == 0) return 1;
  // 7 threads give 3; 1 thread halves to 0 and is raised to 1; 64 halve to 32 and are cut to 4.
  return std::clamp<uint64_t>(hardware_threads / 2, 1, 4);
}

uint64_t worker_count() {
  const char* value = std::getenv("VARNOK_GEN_THREADS");
  std::optional<std::string_view> variable;
  if (value != nullptr) variable = value;
  return worker_count_from(variable, std::thread::hardware_concurrency());
}

std::optional<std::string> compare_materials(const std::vector<MaterialEntry>& worker,
                                             const std::vector<MaterialEntry>& tick) {
  // Equality covers length, order, names and ids, so two swapped names are refused although both
  // counts match.
  if (worker == tick) return std::nullopt;
  return "registered " + std::to_string(worker.size()) + " materials where the tick registered " +
         std::to_string(tick.size()) + ", or in another order";
}

// ---- The worker ----

void worker_loop(uint64_t index, const WorkerConfig& config, const JobReceiver& jobs,
                 mpsc::Sender<GeneratedChunk> results, SharedDisabledMods& shared,
                 std::optional<mpsc::Sender<WorkerReport>> report, mpsc::Receiver<WorkerGo> go,
                 Guarded<WorkerClock>& clock) {
  // A thread that flushes subnormals would generate other terrain than the
  // tick: it stops here, before it reports.
  detgen::check_float_mode();

  // Returns nothing, so `return refuse(...)` reports and ends the worker in one step. A failed
  // send is ignored because the worker is ending anyway.
  auto refuse = [&](std::string text) {
    if (report) (void)report->send(WorkerReport{index, std::move(text), {}});
  };
  if (!config.make_generator) return refuse("could not load the mods: no generator was given");
  auto made = config.make_generator(index);
  if (!made.ok()) return refuse(made.error().to_string());
  // Only the generator is moved out; `made` still supplies the materials and `install_maps` below.
  std::unique_ptr<world::ChunkGenerator> generator = std::move(made->generator);
  if (auto refusal = compare_materials(made->materials, config.materials)) return refuse(*refusal);
  if (report) {
    (void)report->send(WorkerReport{index, std::nullopt, sorted(generator->disabled_mods())});
    // Let go at once, so the spawner sees the channel close when a worker
    // that never reported has ended.
    report.reset();
  }
  // Nothing of the mods runs here until the start has settled.
  auto started = go.recv();
  if (!started.ok()) return;
  if (made->install_maps && started->maps) made->install_maps(*started->maps);

  // Kept from chunk to chunk: the light passes' buffers.
  std::optional<LightStore> light_scratch;
  std::shared_ptr<const Fluids> fluid_table;
  auto translation = std::make_shared<const MaterialTranslation>(config.translation);
  if (config.light_tables) {
    light_scratch.emplace(*config.light_tables);
    fluid_table = std::make_shared<const Fluids>(config.fluid_table);
  }

  // Zero is the version of a set nobody has added to, so mods disabled before the go are picked up
  // at the first job.
  uint64_t seen_version = 0;
  for (;;) {
    std::optional<GenerationJob> job;
    {
      // The lock is held while waiting for a job, so one idle worker waits on the channel and the
      // others on the lock. The inner scope frees it before generation starts; otherwise workers
      // would run one at a time.
      auto receiver = jobs->lock();
      if (!receiver.ok()) return;
      auto next = (*receiver)->recv();
      if (!next.ok()) return;
      job = std::move(next).value();
    }
    const ChunkPos pos = job->pos;
    const std::string& domain = job->domain;

    // Follow the tick's disabled mods exactly: whatever the shared set holds
    // and this generator has not disabled yet.
    if (auto changed = shared.changed_since(seen_version)) {
      // Sorted for the binary search below. Mods this generator already disabled by itself are
      // skipped.
      std::vector<std::string> own = sorted(generator->disabled_mods());
      for (const std::string& id : changed->first) {
        if (!std::binary_search(own.begin(), own.end(), id)) generator->disable_mod(id);
      }
      seen_version = changed->second;
    }

    const auto start = std::chrono::steady_clock::now();
    // The clock is bookkeeping only: if its lock is poisoned, the chunk is still generated.
    if (auto c = clock.lock(); c.ok()) {
      (*c)->busy_since = start;
      (*c)->job = ChunkKey{domain, pos};
    }
    // Taken after catching up, so mods disabled on the shared set's account are not reported as
    // this job's own.
    std::vector<std::string> before = sorted(generator->disabled_mods());

    world::GeneratedTerrain terrain{Chunk::uniform(pos, 0), std::nullopt, true};
    world::Tint tint;
    std::optional<wire::ChunkFog> fog;
    bool generated = false;
    try {
      terrain = generator->generate_with_fluid(domain, job->seed, pos);
      // Tells the handler which part threw: before this the whole chunk is lost, after it just
      // tint and fog.
      generated = true;
      tint = generator->chunk_tint(domain, job->seed, pos);
      fog = generator->chunk_fog(domain, job->seed, pos);
    } catch (...) {
      // Tint and fog are dropped together: if fog throws, the tint already obtained is reset too.
      tint = world::Tint{};
      fog.reset();
      if (!generated) {
        log::error(kTarget, "generation panicked; the chunk is air", {{"pos", plain_text(pos)}});
        terrain = world::GeneratedTerrain{Chunk::uniform(pos, 0), std::nullopt, true};
      } else {
        // The terrain itself is sound; only its look is lost.
        log::error(kTarget, "chunk tint or fog panicked; the chunk keeps its terrain",
                   {{"pos", plain_text(pos)}});
      }
    }

    // Points into `terrain`, so the summaries must be made before `terrain` is moved into the
    // answer.
    const FluidLayer* wet = terrain.fluid ? &*terrain.fluid : nullptr;
    world::SummaryPyramid summaries =
        world::summarise_chunk(terrain.chunk, wet, config.fluid_table, config.translation);
    world::WorkedOut worked;
    if (light_scratch) {
      worked.light = world::light_alone(*light_scratch, config.light_tables, fluid_table, terrain.chunk, terrain.fluid);
    }
    worked.blob = world::encode_on_worker(terrain.chunk, translation);
    // Compared after the tint and fog calls, so a mod disabled during any of the three generator
    // calls is reported, even when one of them threw.
    std::vector<std::string> newly_disabled = sorted_difference(sorted(generator->disabled_mods()), before);
    // Covers generation, summaries, light and encoding, but not the wait for a job or the catching
    // up before it.
    const auto took = since(start);
    if (auto c = clock.lock(); c.ok()) {
      (*c)->busy_total += took;
      (*c)->busy_since.reset();
      (*c)->job.reset();
    }
    GeneratedChunk out{domain,          pos,  job->seed, job->sequence, std::move(terrain), std::move(summaries),
                       std::move(newly_disabled), tint, std::move(fog), took, std::move(worked)};
    if (!results.send(std::move(out)).ok()) return;
  }
}

}  // namespace varnok::worldgen
