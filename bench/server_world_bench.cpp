// Saving a batch deletes the stale summaries of every chunk it writes; with an
// index on the summary key that cost must not grow with the rows the world
// already holds. Compare the two sizes: 50,000 rows should cost about what
// 5,000 do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/material.h"
#include "core/persist/sqlite.h"
#include "core/persist/store.h"
#include "server/world/server_world.h"

namespace {

using namespace varnok;
using namespace varnok::world;

class StoneFloor : public ChunkGenerator {
 public:
  explicit StoneFloor(MaterialId stone) : stone_(stone) {}
  GeneratedTerrain generate_with_fluid(std::string_view, uint64_t, ChunkPos pos) override {
    Chunk c = Chunk::uniform(pos, 0);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) c.set_block({x, 0, z}, BlockState::uniform(stone_));
    return {std::move(c), std::nullopt, false};
  }
  Tint chunk_tint(std::string_view, uint64_t, ChunkPos) override { return {}; }
  void disable_mod(std::string_view) override {}
  std::vector<std::string> disabled_mods() override { return {}; }

 private:
  MaterialId stone_;
};

struct BenchWorld {
  std::filesystem::path dir;
  MaterialRegistry registry;

  BenchWorld() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnok-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    if (!registry.intern("m:stone").ok()) std::abort();
  }
  ~BenchWorld() { std::filesystem::remove_all(dir); }

  ServerWorld open() {
    auto conn = sqlite::Connection::open(dir / "world.sqlite");
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", registry);
    if (!store.ok()) std::abort();
    return ServerWorld(std::move(store).value(), 7);
  }

  // Summary rows for chunks far from the ones the benchmark saves.
  void fill_summaries(int64_t rows) {
    auto conn = sqlite::Connection::open(dir / "world.sqlite").value();
    if (!conn.execute_batch("BEGIN").ok()) std::abort();
    for (int64_t i = 0; i < rows; ++i) {
      auto insert = conn.prepare(
                            "INSERT INTO chunk_summaries (domain, level, x, y, z, data) "
                            "VALUES ('overworld', 1, ?1, ?2, 1000, x'00')")
                        .value();
      if (!insert.bind_all({static_cast<long long>(i % 1000), static_cast<long long>(i / 1000)}).ok()) std::abort();
      if (!insert.run().ok()) std::abort();
    }
    if (!conn.execute_batch("COMMIT").ok()) std::abort();
  }
};

void BM_SaveBatchOf32(benchmark::State& state) {
  BenchWorld bench;
  // The store makes its tables as it opens: the rows go in after.
  ServerWorld world = bench.open();
  bench.fill_summaries(state.range(0));
  StoneFloor gen(bench.registry.id_of("m:stone").value());
  for (int32_t i = 0; i < 32; ++i)
    if (!world.ensure_chunk("overworld", {i, 0, 0}, gen).ok()) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t i = 0; i < 32; ++i) world.domain_chunks("overworld").mark_dirty({i, 0, 0});
    state.ResumeTiming();
    BatchResult r = world.save_chunk_batch(std::chrono::seconds(1));
    if (r.written != 32) std::abort();
  }
  (void)world.store_calls().take();
}
BENCHMARK(BM_SaveBatchOf32)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Marking n resident chunks dirty (each twice, as edits do) and saving them
// all in tick-sized batches. Time per chunk must not grow with n: compare
// 10,000 with 100,000. The chunks go in the table's key order, so that the
// database appends rather than scattering rows over a file larger than its
// cache, which would grow the cost with n whatever the world does.
void BM_MarkDirtyAndSave(benchmark::State& state) {
  BenchWorld bench;
  ServerWorld world = bench.open();
  const auto n = static_cast<int32_t>(state.range(0));
  DomainChunks& d = world.domain_chunks("overworld");
  for (int32_t i = 0; i < n; ++i) {
    const ChunkPos pos{i / 256, 0, i % 256};
    d.chunks.emplace(pos, Chunk::uniform(pos, 0));
    d.resident.insert(pos);
  }
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round)
      for (int32_t i = 0; i < n; ++i) world.domain_chunks("overworld").mark_dirty({i / 256, 0, i % 256});
    uint64_t written = 0;
    while (world.dirty_count() != 0) written += world.save_chunk_batch(std::chrono::seconds(1)).written;
    if (written != static_cast<uint64_t>(n)) std::abort();
    (void)world.store_calls().take();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MarkDirtyAndSave)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
