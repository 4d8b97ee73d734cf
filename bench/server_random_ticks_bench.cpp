// Choosing the random-tick blocks runs every tick over up to 512 resident
// chunks while the tick holds the world; it must stay a small part of the
// 50 ms step however many chunks are resident.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/material.h"
#include "core/persist/sqlite.h"
#include "core/persist/store.h"
#include "server/tick/random_ticks.h"

namespace {

using namespace varnok;

void BM_ChooseRandomTickBlocks(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "varnok-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  const std::filesystem::path dir = tmpl;
  MaterialRegistry registry;
  if (!registry.intern("m:grass").ok()) std::abort();
  const MaterialId grass = registry.id_of("m:grass").value();
  {
    auto conn = sqlite::Connection::open(dir / "world.sqlite");
    if (!conn.ok()) std::abort();
    auto store = WorldStore::open(std::move(conn).value(), dir / "world.sqlite", registry);
    if (!store.ok()) std::abort();
    world::ServerWorld world(std::move(store).value(), 7);
    auto& chunks = world.domain_chunks(kOverworld).chunks;
    for (int64_t i = 0; i < state.range(0); ++i) {
      ChunkPos pos{static_cast<int32_t>(i % 40), static_cast<int32_t>(i / 1600), static_cast<int32_t>(i / 40 % 40)};
      chunks.emplace(pos, Chunk::uniform(pos, grass));
    }
    const std::vector<MaterialId> materials{grass};
    std::optional<ChunkPos> after;
    uint64_t tick = 0;
    for (auto _ : state) {
      auto blocks = tick::choose_random_tick_blocks(world, materials, ++tick, after);
      benchmark::DoNotOptimize(blocks.data());
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ChooseRandomTickBlocks)->Arg(512)->Arg(4096);

}  // namespace
