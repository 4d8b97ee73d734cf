// Generation workers: threads named "worldgen-N", each with a terrain
// generator of its own (a mod VM loaded with the simulation's mod set), that
// take chunk jobs from the generation queue and send the generated chunks
// back with their summaries, tint and fog, for the tick to adopt.
//
// A worker starts in two steps. It loads its mods and reports what its VM
// refused to load; then it waits until the start has settled (every VM's
// refusals disabled everywhere, the world pre-pass run) and is handed the
// world's maps. Only then does it take jobs, so no worker ever generates
// with a mod that another VM refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/detgen/map.h"
#include "core/error.h"
#include "core/fluid.h"
#include "core/light.h"
#include "core/material.h"
#include "core/panic.h"
#include "core/persist/idmap.h"
#include "core/sync.h"
#include "server/worldgen/jobs.h"

namespace varnok::worldgen {

// One registered block as a VM lists it.
struct MaterialEntry {
  std::string name;
  MaterialId id = 0;
  friend bool operator==(const MaterialEntry&, const MaterialEntry&) = default;
};

// A worker's generator and the materials its mods registered.
struct WorkerGenerator {
  std::unique_ptr<world::ChunkGenerator> generator;
  std::vector<MaterialEntry> materials;
  // Takes in the world's maps once the pre-pass has shaped them, before the
  // first job. None: the generator reads no maps.
  std::function<void(const std::vector<detgen::MapRecord>&)> install_maps;
};

// Makes the generator of worker `index` on that worker's own thread: loads
// the mods into a VM of its own and freezes them. Its error becomes the
// worker's refusal ("could not load the mods: …", "could not freeze the
// mods: …").
using GeneratorFactory = std::function<Result<WorkerGenerator>(uint64_t index)>;

// What every worker gets a copy of.
struct WorkerConfig {
  GeneratorFactory make_generator;
  Fluids fluid_table;
  MaterialTranslation translation;
  // The simulation's registered blocks, in registration order.
  std::vector<MaterialEntry> materials;
  // The simulation's light tables: with them a worker also works out each
  // chunk's light alone. None: the tick lights every chunk whole.
  std::shared_ptr<const LightTables> light_tables;
};

// Mods disabled in every worker. It only grows; every change raises the
// version, so a worker catches up by comparing one number and then the sets.
class SharedDisabledMods {
 public:
  enum Logging { Logged, Quiet };
  // Adds the ids; each that is new is logged once, unless `Quiet`.
  void disable(const std::vector<std::string>& ids, Logging logging = Logged);
  // The set, unless it is still at `seen_version`; none as well when poisoned.
  std::optional<std::pair<std::set<std::string, std::less<>>, uint64_t>> changed_since(uint64_t seen_version);
  std::set<std::string, std::less<>> ids();

 private:
  struct State {
    std::set<std::string, std::less<>> ids;
    uint64_t version = 0;
  };
  Guarded<State> state_{"the shared disabled-mod set"};
};

void disable_mod_everywhere(SharedDisabledMods& shared, const std::vector<std::string>& ids);

struct WorkerReport {
  uint64_t index = 0;
  // None: ready.
  std::optional<std::string> refusal;
  // Ready: the mods the worker's VM refused to load, in byte order (its
  // disabled set as it stood once the mods were loaded).
  std::vector<std::string> refused_mods;
};

// What a ready worker waits for before its first job: the world's maps as
// the pre-pass left them. When the start is given up nothing comes, the
// channel closes and the worker ends.
struct WorkerGo {
  std::shared_ptr<const std::vector<detgen::MapRecord>> maps;
};

using JobReceiver = std::shared_ptr<Guarded<mpsc::Receiver<GenerationJob>>>;

// The workers to start: VARNOK_GEN_THREADS when it holds a count (at most
// 16; 0 starts none), else half the hardware threads, from 1 to 4.
uint64_t worker_count();
// The same rule over the variable's value (none when unset) and the
// hardware thread count (0 when unknown).
uint64_t worker_count_from(std::optional<std::string_view> variable, unsigned hardware_threads);

// The refusal for a worker whose mods registered other materials than the
// tick's, or none when the lists agree entry by entry.
std::optional<std::string> compare_materials(const std::vector<MaterialEntry>& worker,
                                             const std::vector<MaterialEntry>& tick);

// A worker's whole life: start-up, report, the wait for `go`, then jobs until
// the job channel closes, its lock is poisoned or nobody takes the answers
// any more.
void worker_loop(uint64_t index, const WorkerConfig& config, const JobReceiver& jobs,
                 mpsc::Sender<GeneratedChunk> results, SharedDisabledMods& shared,
                 std::optional<mpsc::Sender<WorkerReport>> report, mpsc::Receiver<WorkerGo> go,
                 Guarded<WorkerClock>& clock);

}  // namespace varnok::worldgen
