// Chunk reads and writes: the simulation, generation, light and the mesher all
// sit on these.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/chunk.h"

namespace varnok {
namespace {

constexpr ChunkPos kPos{0, 0, 0};

// A state drawn from `distinct` possibilities; Mixed when `mixed` is set.
BlockState state_number(uint32_t n, bool mixed) {
  if (!mixed) return BlockState::partial(static_cast<MaterialId>(2 + n % 7), 1u + n);  // distinct canonical partials
  BlockCells cells;
  cells[0] = 2;
  cells[1] = 3;
  cells[2] = static_cast<MaterialId>(4 + n);
  return BlockState::mixed(cells);
}

// A chunk where every block holds one of `distinct` states.
Chunk chunk_with_states(uint32_t distinct, bool mixed) {
  Chunk c = Chunk::uniform(kPos, 1);
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) c.set_block(local_block_at(i), state_number(i % distinct, mixed));
  return c;
}

// Random block writes of states drawn from the same pool the chunk holds (plus
// a few new ones), as edits and generation do.
void BM_SetBlockRandom(benchmark::State& st) {
  const uint32_t distinct = static_cast<uint32_t>(st.range(0));
  const bool mixed = st.range(1) != 0;
  Chunk c = chunk_with_states(distinct, mixed);
  std::mt19937 rng(1);
  std::vector<std::pair<LocalBlockPos, BlockState>> writes;
  for (int i = 0; i < 4096; ++i) {
    writes.emplace_back(local_block_at(rng() % kBlocksPerChunk),
                        state_number(rng() % (distinct + distinct / 8 + 1), mixed));
  }
  size_t k = 0;
  for (auto _ : st) {
    const auto& [p, s] = writes[k++ & 4095];
    c.set_block(p, s);
  }
  st.counters["palette"] = static_cast<double>(c.palette().size());
  st.counters["width"] = c.indices().width();
}
BENCHMARK(BM_SetBlockRandom)->ArgsProduct({{4, 64, 1024, 4096}, {0, 1}})->ArgNames({"states", "mixed"});

// Generation: a fresh air chunk, stone below a surface, a few ores.
void BM_GenerateTerrainChunk(benchmark::State& st) {
  for (auto _ : st) {
    Chunk c = Chunk::uniform(kPos, 0);
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      LocalBlockPos p = local_block_at(i);
      if (p.y > 9) continue;
      MaterialId m = p.y == 9 ? 3 : (i % 97 == 0 ? 5 : 2);
      c.set_block(p, BlockState::uniform(m));
    }
    benchmark::DoNotOptimize(c.palette().data());
  }
  st.SetItemsProcessed(st.iterations() * 2560);
}
BENCHMARK(BM_GenerateTerrainChunk);

// A block toggling between two and three live slots: repack, then compaction.
void BM_WidthBoundaryChurn(benchmark::State& st) {
  Chunk c = Chunk::uniform(kPos, 1);
  c.set_block({0, 0, 0}, BlockState::uniform(2));
  MaterialId m = 3;
  for (auto _ : st) {
    c.set_block({1, 0, 0}, BlockState::uniform(m));
    c.set_block({1, 0, 0}, BlockState::uniform(1));
    m = m == 3 ? 4 : 3;
  }
}
BENCHMARK(BM_WidthBoundaryChurn);

// Whole-chunk reads through the public read.
void BM_ReadAllBlocks(benchmark::State& st) {
  Chunk c = chunk_with_states(static_cast<uint32_t>(st.range(0)), st.range(1) != 0);
  for (auto _ : st) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
      BlockStateRef s = c.block_state(i);
      sum += s.material + static_cast<uint32_t>(s.kind);
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kBlocksPerChunk);
}
BENCHMARK(BM_ReadAllBlocks)->ArgsProduct({{1, 16, 4096}, {0, 1}})->ArgNames({"states", "mixed"});

// Whole-chunk reads the mesher's way: unpack the indices once, then index the palette.
void BM_UnpackAllBlocks(benchmark::State& st) {
  Chunk c = chunk_with_states(static_cast<uint32_t>(st.range(0)), false);
  std::vector<uint16_t> slots(kBlocksPerChunk);
  for (auto _ : st) {
    c.indices().unpack(slots);
    uint32_t sum = 0;
    auto palette = c.palette();
    for (uint16_t s : slots) sum += palette[s].state.material;
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kBlocksPerChunk);
}
BENCHMARK(BM_UnpackAllBlocks)->Arg(1)->Arg(16)->Arg(4096);

// Every cell of a chunk through cell_material (collision and digging read cells).
void BM_ReadAllCells(benchmark::State& st) {
  Chunk c = chunk_with_states(64, true);
  for (auto _ : st) {
    uint32_t sum = 0;
    for (int32_t z = 0; z < kChunkCells; ++z)
      for (int32_t y = 0; y < kChunkCells; ++y)
        for (int32_t x = 0; x < kChunkCells; ++x) sum += *c.cell_material(CellPos{x, y, z});
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kChunkCells * kChunkCells * kChunkCells);
}
BENCHMARK(BM_ReadAllCells);

// Loading: validation and assembly of stored parts.
void BM_FromParts(benchmark::State& st) {
  ChunkParts parts = chunk_with_states(static_cast<uint32_t>(st.range(0)), true).parts();
  for (auto _ : st) {
    auto c = Chunk::from_parts(kPos, parts);
    benchmark::DoNotOptimize(c.ok());
  }
}
BENCHMARK(BM_FromParts)->Arg(1)->Arg(64)->Arg(4096);

}  // namespace
}  // namespace varnok
