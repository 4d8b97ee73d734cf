/*
 * Writes changed fluid layers out grouped by domain, either at once or through the world's writer.
 * Both paths sort the entries into a map by domain name and make one write per domain. They also
 * tell the world's pending work that a chunk's fluid is superseded, but at different moments: the
 * direct path after the write succeeds, the queued path before the write is handed over.
 */
#include "server/fluid/save.h"

#include <chrono>
#include <map>
#include <string>

namespace varnok::handle {

StoreResult<uint64_t> save_fluid(world::ServerWorld& world, std::span<const ChangedLayer> entries,
                                 std::vector<ChangedLayer>* unwritten) {
  // The groups hold pointers into `entries`, so that storage must stay put until the function
  // returns.
  std::map<std::string, std::vector<const ChangedLayer*>> by_domain;
  for (const ChangedLayer& e : entries) by_domain[e.domain].push_back(&e);

  WorldStore& store = world.store();
  uint64_t total = 0;
  for (auto it = by_domain.begin(); it != by_domain.end(); ++it) {
    const auto& [domain, list] = *it;
    auto start = std::chrono::steady_clock::now();
    // Rows are encoded before the transaction, so a layer the world cannot
    // number never opens one.
    auto written = [&]() -> StoreResult<uint64_t> {
      std::vector<WorldStore::FluidRow> rows;
      rows.reserve(list.size());
      for (const ChangedLayer* e : list) {
        // A missing layer and a dry one both become a row without data, which deletes what is
        // stored.
        if (!e->layer || e->layer->is_dry()) {
          rows.push_back({e->pos, std::nullopt});
          continue;
        }
        FluidLayer stored = VARNOK_TRY(to_world_ids(store, e->pos, *e->layer));
        rows.push_back({e->pos, stored.encode()});
      }
      return store.save_fluid_rows(domain, rows);
    }();
    auto end = std::chrono::steady_clock::now();
    // Recorded before the result is checked, so a failed attempt is timed too.
    world.store_calls().record("save fluid", start, end > start ? end - start : std::chrono::nanoseconds{0});
    if (!written) {
      if (unwritten != nullptr) {
        // Starts at the failing domain itself: if b fails among a, b and c, the entries of b and c
        // are appended and a's are not.
        for (auto rest = it; rest != by_domain.end(); ++rest)
          for (const ChangedLayer* e : rest->second) unwritten->push_back(*e);
      }
      return std::move(written).error();
    }
    total += *written;
    for (const ChangedLayer* e : list) world.pending().fluid_written(domain, e->pos);
  }
  return total;
}

void queue_fluid(world::ServerWorld& world, std::vector<ChangedLayer> entries, FluidSaveFailed failed) {
  std::map<std::string, std::vector<ChangedLayer>> by_domain;
  for (ChangedLayer& e : entries) by_domain[e.domain].push_back(std::move(e));
  for (auto& [domain, list] : by_domain) {
    std::vector<std::pair<ChunkPos, std::optional<FluidLayer>>> layers;
    layers.reserve(list.size());
    for (const ChangedLayer& e : list) {
      layers.emplace_back(e.pos, e.layer);
      // The new row replaces a generated layer still waiting, and the chunk's
      // summaries were built over the old fluid.
      world.pending().fluid_written(domain, e.pos);
    }
    // `layers` holds copies, so `list` can move into the callback and still give `failed` the
    // complete entries.
    world.write_fluid(domain, std::move(layers), "save fluid",
                      [list = std::move(list), failed](world::ServerWorld&, const StoreResult<void>& outcome) {
                        if (!outcome.ok() && failed) failed(outcome.error(), list);
                      });
  }
}

}  // namespace varnok::handle
