// Painting a full HUD draw list (512 commands: texts, rectangles, bars, missing pictures and
// block icons, the most one frame may hold) into the interface's draw list and tessellating the
// frame, without a GPU.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/app/icons.h"
#include "client/ingame/hud_paint.h"
#include "client/ui/context.h"

namespace {

using varnok::ContentHash;
namespace script = varnok::script;
using namespace varnok::client;

std::vector<script::HudCommand> full_list() {
  std::vector<script::HudCommand> commands;
  for (int i = 0; i < 512; ++i) {
    const auto anchor = static_cast<script::HudAnchor>(i % 9);
    const auto x = static_cast<int16_t>(i % 40 * 20);
    const auto y = static_cast<int16_t>(i / 40 * 30);
    // GCC 12 at -O3 takes the alternatives a command does not hold for uninitialised as each
    // is copied into the list.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    switch (i % 5) {
      case 0:
        commands.push_back(
            script::HudText{anchor, x, y, 24, 0xffffffffu, std::string("health ").append(std::to_string(i))});
        break;
      case 1:
        commands.push_back(script::HudRect{anchor, x, y, 40, 20, 0xa0000000u});
        break;
      case 2:
        commands.push_back(script::HudBar{anchor, x, y, 120, 10, static_cast<uint16_t>(i % 1001), 0xff30d030u,
                                          0xa0000000u});
        break;
      case 3:
        commands.push_back(script::HudImage{anchor, x, y, 32, 32, ContentHash::of(std::to_string(i))});
        break;
      default:
        commands.push_back(script::HudIcon{anchor, x, y, 48, static_cast<uint16_t>(i), i % 2 ? 0x1FFu : 0u, {}});
        break;
    }
#pragma GCC diagnostic pop
  }
  return commands;
}

void BM_PaintHudList(benchmark::State& state) {
  ui::UiContext ui;
  const std::vector<script::HudCommand> commands = full_list();
  const std::map<ContentHash, ui::PictureTexture> pictures;
  const icons::IconContext icons;
  size_t vertices = 0;
  for (auto _ : state) {
    ui.begin_frame({1920, 1080});
    ImDrawList& painter = *ImGui::GetForegroundDrawList();
    const ingame::HudPaintContext context{ingame::HudCanvas::of(1920, 1080), {0, 0}, &pictures, &icons,
                                          ui.font_for(ui::kProportionalFamily)};
    ingame::paint_hud_commands(painter, context, commands);
    ingame::paint_crosshair(painter, {960, 540}, 1.0f);
    ui::FullOutput out = ui.end_frame();
    vertices = out.shapes.vertices.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_PaintHudList)->Unit(benchmark::kMicrosecond);

}  // namespace
