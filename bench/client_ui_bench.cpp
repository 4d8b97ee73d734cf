// One interface frame of 1,000 widgets (labels, buttons, checkboxes and themed buttons in a
// scrolling window) through layout, tessellation and the "hud" pass, waited for by reading the
// target back. Runs headless on SDL's offscreen driver (llvmpipe when no GPU is present).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "client/gpu/gpu.h"
#include "client/ui/hud_pass.h"
#include "client/ui/pictures.h"
#include "client/ui/widgets.h"

namespace {

using namespace varnok::client;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kWidgets = 1000;

// The renderer and the interface context are optional so that the Scene can be built from the
// instance and device first and have these emplaced afterwards.
struct Scene {
  gpu::Instance instance;
  gpu::Device device;
  std::optional<ui::UiContext> ui;
  std::optional<ui::UiRenderer> renderer;
  ui::PictureTextures pictures;
  gpu::Texture target;
  gpu::TextureView view;
};

Scene* scene() {
  static Scene* made = []() -> Scene* {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Comes before the device, which is opened on whatever context is current.
    auto instance = gpu::Instance::create_headless();
    if (!instance) return nullptr;
    auto device = gpu::Device::open_current_context("bench", 0);
    if (!device) return nullptr;
    auto* s = new Scene{std::move(*instance), std::move(*device), {}, {}, {}, {}, {}};
    s->ui.emplace();
    // Built from the device already moved into the Scene, not from the local one left behind by
    // the move.
    s->renderer.emplace(s->device);
    ui::RgbaImage frame{9, 9, std::vector<uint8_t>(9 * 9 * 4, 200)};
    s->pictures.register_picture(varnok::ContentHash::of(std::string_view("button")), std::move(frame));
    // RENDER_ATTACHMENT lets the pass draw into the target, and COPY_SRC lets the benchmark read
    // it back.
    s->target = s->device.create_texture({.label = "frame",
                                          .size = {kWidth, kHeight, 1},
                                          .format = gpu::TextureFormat::Rgba8Unorm,
                                          .usage = gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::COPY_SRC,
                                          .view_formats = {}});
    s->view = s->device.create_view(s->target);
    return s;
  }();
  return made;
}

void BM_InterfaceFrame(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  ui::UiContext& ui = *s->ui;
  // Hashes the same string as scene() does, so it names the picture registered there.
  std::vector<varnok::ContentHash> hashes{varnok::ContentHash::of(std::string_view("button"))};
  // One flag per checkbox, kept across frames: checkboxes are i = 2, 6, up to 998, and i / 4 maps
  // them to 0, 1, up to 249.
  bool checks[kWidgets / 4] = {};
  for (auto _ : state) {
    auto pictures = s->pictures.ensure(ui, hashes);
    std::optional<ui::PictureTexture> button = pictures.begin()->second;
    ui.begin_frame({kWidth, kHeight});
    // Position and size apply to the next Begin only, so they are set again each frame, ahead of
    // it.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::Columns(4, nullptr, false);
    for (int i = 0; i < kWidgets; ++i) {
      // ImGui derives a widget's ID from its label, so the number keeps the IDs distinct.
      std::string label = "item " + std::to_string(i);
      // With four columns and one NextColumn per widget, each kind fills its own column, 250 rows
      // deep.
      switch (i % 4) {
        case 0: ui::label(ui, label); break;
        case 1: ImGui::Button(label.c_str()); break;
        case 2: ImGui::Checkbox(label.c_str(), &checks[i / 4]); break;
        default: ui::nine_slice_button(ui, button, label); break;
      }
      ImGui::NextColumn();
    }
    // Back to one column before the window is closed.
    ImGui::Columns(1);
    ImGui::End();
    ui::FullOutput output = ui.end_frame();
    ui::HudGraphics graphics{s->device, *s->renderer, ui, 1.0f, kWidth, kHeight};
    draw_hud_pass(graphics, std::move(output.shapes), std::move(output.textures), s->view);
    auto pixels = s->device.queue().read_texture(s->target, 0);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(state.iterations() * kWidgets);
}
BENCHMARK(BM_InterfaceFrame)->Unit(benchmark::kMillisecond);

}  // namespace
