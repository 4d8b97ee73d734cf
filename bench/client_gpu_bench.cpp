// One frame through the GPU layer: 1,000 draws, each with its queue write, recorded into one
// encoder, replayed at submit, and waited for by reading the target back. Runs headless on
// SDL's offscreen driver (llvmpipe when no GPU is present).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "client/gpu/gpu.h"

namespace {

using namespace varnok::client::gpu;

// Draws 1,000 small quads into a 128 x 128 offscreen target and times each frame from making the
// encoder to having the pixels back. The scene is built on first use and shared by later calls, so
// its setup stays outside the timed loop; without it the benchmark is skipped. All draws share one
// pipeline and one tint, and each takes its placement from its own slot of a single instance
// buffer.
constexpr const char* kShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Frame { vec4 tint; };
#ifdef STAGE_VERTEX
layout(location = 0) in vec4 placement;
void vertex_main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  gl_Position = vec4(placement.xy + corner * placement.z, 0.5, 1.0);
}
#endif
#ifdef STAGE_FRAGMENT
layout(location = 0) out vec4 colour;
void fragment_main() { colour = tint; }
#endif
)";

constexpr uint32_t kDraws = 1000;

// What every frame reuses. The target is kept beside its view because the frame reads it back,
// while depth is only attached.
struct Scene {
  Instance instance;
  Device device;
  RenderPipeline pipeline;
  BindGroup group;
  Buffer placements;
  Texture target;
  TextureView target_view;
  TextureView depth_view;
};

// The static initialiser runs once, so a null result is remembered too and a failed setup is not
// tried again. The scene is never freed.
Scene* scene() {
  static Scene* made = [] () -> Scene* {
    // The final 0 keeps a driver already set in the environment. This has to come before the
    // instance, since SDL reads the variable when it starts video.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto instance = Instance::create_headless();
    if (!instance) return nullptr;
    // Opens whatever context is current, so the headless instance must exist first.
    auto device = Device::open_current_context("bench", 0);
    if (!device) return nullptr;
    const Device& d = *device;
    auto layout = d.create_bind_group_layout(
        {.label = "frame-layout",
         .entries = {{.binding = 0, .visibility = ShaderStage::FRAGMENT, .type = BindingType::UniformBuffer}}});
    auto module = d.create_shader_module({.label = "bench.wgsl", .source = kShader});
    auto pipeline = d.create_render_pipeline(
        {.label = "bench",
         .layout = d.create_pipeline_layout({.label = "bench-layout", .bind_group_layouts = {layout}}),
         .vertex_module = module,
         .buffers = {{.array_stride = 16,
                      .step_mode = VertexStepMode::Instance,
                      .attributes = {{.format = VertexFormat::Float32x4}}}},
         .fragment_module = module,
         .targets = {{.format = TextureFormat::Rgba8UnormSrgb}},
         .primitive = {.topology = PrimitiveTopology::TriangleStrip},
         .depth_stencil = DepthStencilState{}});
    if (!pipeline) return nullptr;
    auto uniforms = d.create_buffer({.label = "frame", .size = 16, .usage = BufferUsage::UNIFORM | BufferUsage::COPY_DST});
    std::array<float, 4> tint{0.2f, 0.6f, 0.9f, 1.0f};
    d.queue().write_buffer(uniforms, 0, std::span<const float>(tint));
    auto target = d.create_texture({.label = "target", .size = {128, 128, 1}, .format = TextureFormat::Rgba8UnormSrgb,
                                    .usage = TextureUsage::RENDER_ATTACHMENT | TextureUsage::COPY_SRC});
    auto depth = d.create_texture({.label = "depth", .size = {128, 128, 1}, .format = TextureFormat::Depth32Float,
                                   .usage = TextureUsage::RENDER_ATTACHMENT});
    return new Scene{std::move(instance).value(),
                     d,
                     *pipeline,
                     d.create_bind_group("frame", layout, {{.binding = 0, .buffer = uniforms}}),
                     d.create_buffer({.label = "placements", .size = kDraws * 16,
                                      .usage = BufferUsage::VERTEX | BufferUsage::COPY_DST}),
                     target,
                     d.create_view(target),
                     d.create_view(depth)};
  }();
  return made;
}

void BM_FrameOfThousandDraws(benchmark::State& state) {
  Scene* s = scene();
  if (!s) {
    state.SkipWithError("no headless GL 4.5 context");
    return;
  }
  const Queue& queue = s->device.queue();
  float frame = 0;
  for (auto _ : state) {
    auto encoder = s->device.create_command_encoder("frame");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "world",
           .color_attachments = {{.view = s->target_view, .clear_value = {0.42, 0.6, 0.83, 1.0}}},
           .depth_attachment = RenderPassDepthAttachment{.view = s->depth_view}});
      pass.set_pipeline(s->pipeline);
      pass.set_bind_group(0, s->group);
      pass.set_vertex_buffer(0, s->placements);
      for (uint32_t i = 0; i < kDraws; ++i) {
        // Lays out 25 rows of 40: i = 0 starts at (-1, -1) and i = 999 at (0.95, 0.92), before the
        // small drift that changes the data each frame.
        std::array<float, 4> placement{-1.0f + (i % 40) * 0.05f, -1.0f + (i / 40) * 0.08f + frame * 1e-4f, 0.04f, 0};
        // Slots are 16 bytes, matching the pipeline's stride; the last write starts at 15,984 and
        // ends exactly at the buffer's 16,000.
        queue.write_buffer(s->placements, uint64_t{i} * 16, std::span<const float>(placement));
        // Vertex ids 0 to 3 become the corners (0,0), (1,0), (0,1) and (1,1) of a strip. The last
        // argument is the first instance, which selects slot i.
        pass.draw(4, 1, 0, i);
      }
    }
    // The pass went out of scope at the brace above, so it is over before the encoder is finished.
    queue.submit(encoder.finish());
    // Without this readback the loop could end before the drawing does, and would time little more
    // than recording.
    auto pixels = queue.read_texture(s->target, 0);
    benchmark::DoNotOptimize(pixels);
    frame += 1;
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_FrameOfThousandDraws)->Unit(benchmark::kMillisecond);

}  // namespace
