// Chunk generation through the mods' generators, as every generation worker
// runs it for every new chunk: a fresh buffer, the registered shapes and
// passable blocks read from the registries, the generators, the finished chunk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/cells.h"
#include "core/pos.h"
#include "core/script/mod_vm.h"
#include "core/script/runners/chunk_gen.h"

namespace {

using varnok::script::ModVm;

// A small reference generator: rolling hills of stone under dirt under grass,
// written block by block, with `extra` more blocks registered beside them.
std::string reference_mod(int extra) {
  return R"(
    local stone = game.register_block{id = 'stone'}
    local dirt = game.register_block{id = 'dirt'}
    local grass = game.register_block{id = 'grass'}
    for i = 1, )" + std::to_string(extra) + R"( do game.register_block{id = 'extra' .. i} end
    game.register_on_generate(function(buf, p)
      local base = p.y * 16
      for z = 0, 15 do
        for x = 0, 15 do
          local h = 8 + math.floor(6 * math.sin((p.x * 16 + x) * 0.1) * math.cos((p.z * 16 + z) * 0.1))
          for y = 0, 15 do
            local wy = base + y
            if wy < h - 3 then buf:set_block(x, y, z, stone)
            elseif wy < h then buf:set_block(x, y, z, dirt)
            elseif wy == h then buf:set_block(x, y, z, grass) end
          end
        end
      end
    end)
  )";
}

ModVm reference_vm(int extra) {
  auto vm = ModVm::create(ModVm::kServerMemoryLimit, ModVm::kServerBudget);
  if (!vm.ok()) std::abort();
  if (!vm->load_mod("terrain", reference_mod(extra), "/nonexistent/terrain").ok()) std::abort();
  if (!vm->close_registration().ok()) std::abort();
  return std::move(vm).value();
}

// Chunk after chunk along x at the surface of `domain`; the argument is the
// number of further registered blocks whose rules each chunk reads.
void BM_GenerateChunk(benchmark::State& st, const char* domain) {
  ModVm vm = reference_vm(static_cast<int>(st.range(0)));
  int32_t x = 0;
  for (auto _ : st) {
    auto chunk = vm.generate_chunk(domain, 42, varnok::ChunkPos{x++, 0, 0}, varnok::kAir);
    if (!chunk.ok()) std::abort();
    benchmark::DoNotOptimize(chunk);
  }
}
// The hills.
BENCHMARK_CAPTURE(BM_GenerateChunk, hills, "overworld")->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
// What generation costs apart from the generators: a domain nobody generates.
BENCHMARK_CAPTURE(BM_GenerateChunk, empty, "terrain:void")->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
