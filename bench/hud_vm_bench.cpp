// One HUD frame at its fullest: eight scripts (all a client runs), each
// drawing 64 commands, 512 together, which is all a frame may hold. The
// client does this every frame, so it comes out of the frame time directly.
#include <benchmark/benchmark.h>

#include <string>

#include "core/script/hud_vm.h"

namespace {

using namespace varnok::script;

// A realistic mix: a backdrop, hotbar labels with counts, bars and icons.
const char* kScript = R"(
hud.on_draw(function(s)
  hud.rect({anchor = "bottom", y = -8, w = 480, h = 56})
  for i = 1, 9 do
    local slot = s.carried[i]
    local x = (i - 5) * 52
    if slot then
      hud.icon({anchor = "bottom", x = x, y = -12, size = 40, material = slot.material, shape = slot.shape})
      hud.text({anchor = "bottom", x = x + 12, y = -10, size = 16, text = tostring(slot.blocks)})
    else
      hud.rect({anchor = "bottom", x = x, y = -12, w = 40, h = 40, colour = {40, 40, 40, 120}})
      hud.text({anchor = "bottom", x = x + 12, y = -10, size = 16, text = "-"})
    end
  end
  for i = 1, 45 do
    hud.bar({anchor = "top_left", x = 8, y = 8 + i * 10, w = 120, h = 6, fill = (s.values.hp or 10) / 20,
             colour = {200, 40, 40}})
  end
end)
)";

HudInput input() {
  HudInput in;
  in.carried.resize(9);
  for (size_t i = 0; i < 9; i += 2) in.carried[i] = HudSlot{"stone", {}, std::nullopt, 100, 0, 2};
  in.values["m0"] = {{"hp", 14.0}};
  in.aim = HudAim{"stone", 1, 2, 3, 2};
  return in;
}

void BM_DrawFrameEightScripts(benchmark::State& state) {
  auto vm = HudVm::create({});
  if (!vm.ok()) {
    state.SkipWithError("no HUD state");
    return;
  }
  for (int i = 0; i < 8; ++i) {
    if (!vm->load_script(std::string("m").append(std::to_string(i)), kScript).ok()) {
      state.SkipWithError("a script would not load");
      return;
    }
  }
  HudInput in = input();
  for (auto _ : state) {
    auto notices = vm->draw_frame(in);
    benchmark::DoNotOptimize(notices);
  }
  if (vm->frame().commands().size() != 512) state.SkipWithError("the frame did not hold 512 commands");
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_DrawFrameEightScripts)->Unit(benchmark::kMicrosecond);

}  // namespace
