// What the chunk-serving step did in one tick, for the tick's profile and
// its chunk-serving report.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/panic.h"

namespace varnok::world {

using Nanos = std::chrono::nanoseconds;

// Adds `add` to `total`; a sum past the largest duration is a broken invariant.
inline void add_duration(Nanos& total, Nanos add) {
  if (add.count() < 0) return;
  if (total.count() > Nanos::max().count() - add.count()) panic("overflow when adding durations");
  total += add;
}

// The time since `start`; zero when the clock went backwards.
inline Nanos elapsed(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  return now > start ? now - start : Nanos{0};
}

struct ChunkServingStats {
  uint64_t chunks = 0;         // whole-chunk requests answered
  uint64_t summaries = 0;      // summary requests answered, with a summary or none
  uint64_t deferred = 0;       // put back for the budget or a refused job
  uint64_t dark_for_free = 0;  // chunks found wholly dark without spreading light
  uint64_t lit_alone = 0;      // chunks lit from their light alone, worked out on a worker
  uint64_t to_workers = 0;     // requests that joined a waiting list
  uint64_t back = 0;           // generated chunks adopted
  uint64_t waiting = 0;        // at the end: waiting requests plus unadopted answers
  Nanos gen{0};
  Nanos light{0};
  Nanos relight{0};
  Nanos broadcast{0};
  Nanos locks{0};
  Nanos fluid_load{0};
};

}  // namespace varnok::world
