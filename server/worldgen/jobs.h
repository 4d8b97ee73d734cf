// What travels between the generation queue on the simulation thread and the
// generation workers: jobs out, generated chunks back, and each worker's
// clock, which the tick reads to show how busy the pool is.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/pos.h"
#include "core/wire/session_records.h"
#include "server/world/lit_alone.h"
#include "server/world/server_world.h"
#include "server/world/summaries.h"

namespace varnok::worldgen {

// A chunk of a domain: the key of the in-flight set and of the waiting lists,
// ordered by the domain name's bytes, then x, y, z.
struct ChunkKey {
  std::string domain;
  ChunkPos pos;
  friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
  friend bool operator==(const ChunkKey&, const ChunkKey&) = default;
};

struct GenerationJob {
  std::string domain;
  uint64_t seed = 0;
  uint64_t sequence = 0;
  ChunkPos pos;
};

struct GeneratedChunk {
  std::string domain;
  ChunkPos pos;
  uint64_t seed = 0;
  uint64_t sequence = 0;
  // Air with `failed` set when generation failed: served, never saved.
  world::GeneratedTerrain terrain;
  world::SummaryPyramid summaries;
  // Mods the worker disabled while generating this chunk, in byte order.
  std::vector<std::string> newly_disabled;
  world::Tint tint;
  std::optional<wire::ChunkFog> fog;
  std::chrono::nanoseconds generation_time{0};
  // The terrain's light alone, when the worker worked it out.
  std::optional<world::LitAlone> lit;
};

struct WorkerClock {
  std::optional<std::chrono::steady_clock::time_point> busy_since;
  std::chrono::nanoseconds busy_total{0};
  // The chunk of the job the worker is on. A worker that ends while it is set
  // took that job with it, and the queue gives the chunk up.
  std::optional<ChunkKey> job;
};

// One clock per worker, index = worker number; each behind its own lock.
class WorkerClocks {
 public:
  explicit WorkerClocks(size_t workers) {
    for (size_t i = 0; i < workers; ++i) clocks_.push_back(std::make_unique<Guarded<WorkerClock>>("a worker clock"));
  }
  size_t size() const { return clocks_.size(); }
  Guarded<WorkerClock>& operator[](size_t index) { return *clocks_.at(index); }

 private:
  std::vector<std::unique_ptr<Guarded<WorkerClock>>> clocks_;
};

}  // namespace varnok::worldgen
