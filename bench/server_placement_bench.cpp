// A tick may carry 4096 placements; each is planned against the block it lands
// in and turned into its edits.
#include <benchmark/benchmark.h>

#include "server/tick/placement.h"

namespace {

using namespace varnok;

void BM_PlanAndEditsOnASlab(benchmark::State& state) {
  SharedTables tables;
  tables.billboard_materials = {9};
  BlockCells slab;
  for (uint32_t i = 0; i < 27; ++i) slab[i] = cell_coord_at(i).y == 0 ? 3 : 0;
  slab[13] = 9;  // a card on the floor
  const Stack stone{2, std::nullopt, std::nullopt, 0, std::nullopt};
  const tick::BlockReader read = [&](BlockPos) { return std::optional<BlockCells>(slab); };
  for (auto _ : state) {
    for (int32_t n = 0; n < 4096; ++n) {
      const CellPos cell{3 * n + 1, 1, 1};
      const tick::Target target = tick::find_target(tables, cell, Facing{0, 1, 0}, stone, 0, read);
      const uint32_t ground = tick::ground_mask(tables, slab);
      auto plan = tick::plan_placement(tables, target.cell, stone, 0, 64, ground);
      auto groups = tick::edit_groups(tables, *plan, plan->cost, stone, ground, slab);
      benchmark::DoNotOptimize(groups.data());
    }
  }
}
BENCHMARK(BM_PlanAndEditsOnASlab);

}  // namespace
