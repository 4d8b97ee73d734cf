// Laying out a large dialog: the client does it every frame a dialog is open,
// and a dialog may hold 4096 widgets nested 32 deep. Also the limits check the
// client runs on every dialog it receives.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "core/ui/layout.h"
#include "core/ui/limits.h"
#include "core/ui/tree.h"

namespace {

using namespace varnok::ui;

// Sizes from the text's length, as a font of fixed advance would.
class FixedAdvance : public LeafMeasurer {
 public:
  UiSize measure_leaf(const WidgetKind& kind, const WidgetStyle&) const override {
    if (const auto* label = std::get_if<Label>(&kind)) return {static_cast<int32_t>(label->text.size()) * 8, 18};
    return {16, 16};
  }
};

Widget label(int i) { return Widget{Label{"item " + std::to_string(i)}, {}, {}, {}, uint16_t(i % 3), {}, {}, {}}; }

// A spine of 31 nested containers alternating rows and columns, each with
// labels beside the next level: 4096 widgets, 32 levels.
UiTree deep_dialog() {
  const int levels = 31;
  const int per_level = (4096 - levels - 1) / levels;
  Widget inner = label(0);
  int made = 1;
  for (int level = 0; level < levels; ++level) {
    Container c{level % 2 ? Direction::Row : Direction::Column, 2, 4, level % 3 ? Align::Start : Align::Stretch};
    Widget box{c, {}, {}, {}, 1, {}, {}, {std::move(inner)}};
    int extra = level + 1 == levels ? 4096 - made - 1 : per_level;
    for (int i = 0; i < extra; ++i) box.children.push_back(label(made + i));
    made += extra + 1;
    inner = std::move(box);
  }
  return tree::build(std::move(inner));
}

// 64 rows of 63 labels under one column: wide rather than deep.
UiTree wide_dialog() {
  Widget root{Container{}, {}, {}, {}, 0, {}, {}, {}};
  for (int r = 0; r < 64; ++r) {
    Widget row{Container{Direction::Row, 4, 2, Align::Center}, {}, {}, {}, 0, {}, {}, {}};
    for (int i = 0; i < 63; ++i) row.children.push_back(label(r * 63 + i));
    root.children.push_back(std::move(row));
  }
  return tree::build(std::move(root));
}

void BM_LayoutDeepDialog(benchmark::State& state) {
  UiTree tree = deep_dialog();
  FixedAdvance measurer;
  for (auto _ : state) benchmark::DoNotOptimize(tree.layout(0, {0, 0, 1920, 1080}, measurer));
  state.counters["widgets"] = static_cast<double>(tree.nodes.size());
}
BENCHMARK(BM_LayoutDeepDialog);

void BM_LayoutWideDialog(benchmark::State& state) {
  UiTree tree = wide_dialog();
  FixedAdvance measurer;
  for (auto _ : state) benchmark::DoNotOptimize(tree.layout(0, {0, 0, 1920, 1080}, measurer));
  state.counters["widgets"] = static_cast<double>(tree.nodes.size());
}
BENCHMARK(BM_LayoutWideDialog);

void BM_CheckDeepDialog(benchmark::State& state) {
  UiTree tree = deep_dialog();
  for (auto _ : state) benchmark::DoNotOptimize(limits::check_tree(tree, kDialogLimits).ok());
}
BENCHMARK(BM_CheckDeepDialog);

}  // namespace
