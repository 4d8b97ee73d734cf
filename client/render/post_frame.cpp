// The renderer's side of the richest lighting mode: building and dropping the post chain, the
// per-frame grade and cascade fit, and the shadow passes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "client/render/renderer.h"

namespace varnok::client::render {

void Renderer::prepare_post_chain(uint32_t width, uint32_t height) {
  if (lighting_mode != 2 || width == 0 || height == 0) {
    post_chain.reset();
    return;
  }
  const uint32_t want = shadow::resolution(static_cast<ShadowQuality>(std::min<uint8_t>(shadow_quality, 3)));
  if (post_chain && post_chain->width == width && post_chain->height == height &&
      (post_chain->shadows ? post_chain->shadows->resolution() : 0) == want) {
    return;
  }
  post_chain.reset();
  PostChain chain = PostChain::create(gpu.device, target_format, want, width, height);
  const bool shadows = chain.shadows.has_value();
  std::vector<gpu::BindGroupLayout> layouts{world_bind_layout};
  if (shadows) layouts.push_back(chain.shadows->sample_layout);
  // The fog pass reads depth: water must stand in front of its bed there, and so must it for
  // the particles and lightning drawn after the fog. Without shadows this mode draws the general
  // surfaces and has no short forms.
  chain.pipelines = WorldPipelines{.plain_mode = 2,
                                   .short_forms = shadows,
                                   .layouts = std::move(layouts),
                                   .format = gpu::TextureFormat::Rgba16Float,
                                   .fluid_depth_write = true,
                                   .shadowed = shadows};
  build_full_pipelines(chain.pipelines);
  post_chain = std::move(chain);
  skinned_shadow_pipeline =
      shadows ? SkinnedFigures::shadow_pipeline(gpu, figures.builtin, post_chain->shadows->draw_layout) : nullptr;
}

PostFrame Renderer::post_frame(const Camera& camera) const {
  return {.view_projection = frame.view_projection,
          .sky = sky_colour,
          .sun = sun_colour,
          .light_direction = sun_direction,
          .cave_fog = cave_fog,
          .fog_far = fog_far,
          .fog_vertical = fog_vertical,
          .fog_curve = fog_curve,
          .fog_here = fog_here,
          .fog_frame = fog_frame,
          .fog_grid = fog_grid,
          .grade = sky_grade,
          .rainbow = rainbow::Uniform::for_sky(rainbow_intensity, true_sun_direction),
          .stars = star_visibility,
          .turn = day_turn,
          .fov = camera.fov,
          .surface_height = surface_height,
          .sun_disc = sun_disc};
}

void Renderer::update_post_chain(const Camera& camera, float aspect) {
  if (!post_chain) return;
  post_chain->grade.update(gpu.queue, sky_grade);
  if (post_chain->shadows) post_chain->shadows->fit(gpu.queue, camera, aspect, sun_direction);
}

namespace {

using Texels = std::array<uint32_t, 4>;  // x0, y0, x1, y1; empty when x0 >= x1

bool empty(const Texels& t) { return t[0] >= t[2] || t[1] >= t[3]; }

Texels merged(const Texels& a, const Texels& b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

bool overlap(const Texels& a, const Texels& b) {
  return !empty(a) && !empty(b) && a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// The corners of the chunk whose camera-relative origin is `o`.
std::array<float, 3> chunk_low(const std::array<float, 4>& o) { return {o[0], o[1], o[2]}; }
std::array<float, 3> chunk_high(const std::array<float, 4>& o) { return {o[0] + 16, o[1] + 16, o[2] + 16}; }

// A camera-relative box in a cascade's light view: the rectangle its corners span in the layer's
// UV and the light depths they span.
struct LightBox {
  std::array<float, 2> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  std::array<float, 2> hi{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  float near = std::numeric_limits<float>::max(), far = std::numeric_limits<float>::lowest();
};

LightBox light_box(const Mat4& m, std::array<float, 3> low, std::array<float, 3> high) {
  LightBox b;
  for (int k = 0; k < 8; ++k) {
    const float p[3] = {k & 1 ? high[0] : low[0], k & 2 ? high[1] : low[1], k & 4 ? high[2] : low[2]};
    const float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
    const float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
    const float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
    const float uv[2] = {x * 0.5f + 0.5f, 0.5f - y * 0.5f};
    for (int a = 0; a < 2; ++a) b.lo[a] = std::min(b.lo[a], uv[a]), b.hi[a] = std::max(b.hi[a], uv[a]);
    b.near = std::min(b.near, z);
    b.far = std::max(b.far, z);
  }
  return b;
}

// The texels of a `side`-texel cascade layer that a camera-relative box can touch, with a margin
// of two texels for rasterising rules and rounding.
Texels box_texels(const Mat4& m, std::array<float, 3> low, std::array<float, 3> high, uint32_t side) {
  const LightBox b = light_box(m, low, high);
  if (!(b.lo[0] <= b.hi[0]) || !(b.lo[1] <= b.hi[1])) return Texels{};
  const auto n = static_cast<float>(side);
  auto texel = [n](float uv, float pad) { return static_cast<uint32_t>(std::clamp(std::floor(uv * n + pad), 0.0f, n)); };
  return {texel(b.lo[0], -2), texel(b.lo[1], -2), texel(b.hi[0], 3), texel(b.hi[1], 3)};
}

// Which of a cascade's casters can darken a texel that this frame's surfaces read. A surface
// reads the cascade its distance picks, near its own point in the light's view (the normal
// offset, the filter's taps), against its own depth there; a caster darkens a read only where it
// lies nearer the light than that depth. The layer is cut into cells, each holding the deepest
// depth any surface may read in it, and a caster is kept when one of its cells holds a depth
// beyond the caster's nearest.
class ReceiverGrid {
 public:
  static constexpr int kCells = 64;

  ReceiverGrid() { deepest_.fill(-std::numeric_limits<float>::infinity()); }

  // A surface box; `margin` (blocks) covers how far from the box a read may land.
  void add_receiver(const Mat4& m, std::array<float, 3> low, std::array<float, 3> high, float margin) {
    for (int a = 0; a < 3; ++a) low[a] -= margin, high[a] += margin;
    const Footprint f = footprint(m, low, high);
    if (!f.cells) return;
    const auto [x0, y0, x1, y1] = *f.cells;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) deepest_[y * kCells + x] = std::max(deepest_[y * kCells + x], f.far);
    }
  }

  bool darkens(const Mat4& m, std::array<float, 3> low, std::array<float, 3> high) const {
    const Footprint f = footprint(m, low, high);
    if (!f.cells) return false;
    const auto [x0, y0, x1, y1] = *f.cells;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (deepest_[y * kCells + x] > f.near) return true;
      }
    }
    return false;
  }

 private:
  struct Footprint {
    std::optional<std::array<int, 4>> cells;  // within the layer; none when wholly outside it
    float near = 0, far = 0;                   // light depth
  };

  static Footprint footprint(const Mat4& m, std::array<float, 3> low, std::array<float, 3> high) {
    const LightBox b = light_box(m, low, high);
    Footprint f{.near = b.near, .far = b.far};
    if (!(b.lo[0] <= 1 && b.lo[1] <= 1 && b.hi[0] >= 0 && b.hi[1] >= 0)) return f;
    auto cell = [](float uv) { return std::clamp(static_cast<int>(std::floor(uv * kCells)), 0, kCells - 1); };
    f.cells = std::array<int, 4>{cell(b.lo[0]), cell(b.lo[1]), cell(b.hi[0]), cell(b.hi[1])};
    return f;
  }

  std::array<float, kCells * kCells> deepest_{};
};

}  // namespace

// Where this frame's figures fall in cascade `index`: every figure whose cube the cascade holds
// (and those never culled), as the figure pass itself picks them.
Texels Renderer::figure_texels(size_t index, const Mat4& matrix, uint32_t side) const {
  Texels out{};
  if (!skinned_shadow_pipeline || !has_figures() || index + 1 >= kFigurePasses) return out;
  auto add = [&](std::span<const Figure> list, size_t cullable, float half, const ModelSet& set) {
    if (set.passes[index + 1].count == 0) return;
    for (size_t k = 0; k < list.size(); ++k) {
      const std::array<float, 3>& at = list[k].offset;
      const std::array<float, 3> low{at[0] - half, at[1] - half, at[2] - half};
      const std::array<float, 3> high{at[0] + half, at[1] + half, at[2] + half};
      if (k < cullable && index < draw_lists.cascades.size() && !draw_lists.cascades[index].intersects_box(low, high)) {
        continue;
      }
      out = merged(out, box_texels(matrix, low, high, side));
    }
  };
  add(figures.builtin_figures, figures.builtin_cullable, figures.builtin.cull_half_size, figures.builtin);
  for (const auto& [id, set] : figures.models) {
    auto listed = figures.figures.find(id);
    if (listed == figures.figures.end()) continue;
    add(listed->second, listed->second.size(), set.cull_half_size, set);
  }
  return out;
}

void Renderer::encode_shadow_passes(gpu::CommandEncoder& encoder, const DrawLists& lists) {
  if (!post_chain || !post_chain->shadows) return;
  ShadowCascades& c = *post_chain->shadows;
  const uint32_t side = c.resolution();
  for (int i = 0; i < shadow::kCascades; ++i) {
    const auto own = static_cast<size_t>(i);
    const Mat4& matrix = c.fit_state.matrices[own];
    const std::array<float, 3> light = c.light[own].value_or(sun_direction);
    const uint8_t groups = lit_groups(light);
    CascadeInputs inputs{.matrix = matrix, .light = light};
    // The surfaces that read this cascade: the chunks in view whose boxes reach its distances
    // (two blocks more for sprite cards and swaying tops). A read lands up to the normal offset
    // (six texels at most) and the filter's reach (two texels) from its surface.
    const float lowest = i == 0 ? 0.0f : shadow::kCascadeFar[own - 1];
    const float highest = shadow::kCascadeFar[own];
    constexpr float kOverhang = 2.0f;
    const float reach = 10.0f * c.fit_state.texel[own] + kOverhang;
    ReceiverGrid grid;
    for (const ChunkDraw& draw : lists.visible) {
      const auto& o = lists.instances[draw.instance].chunk_offset;
      float near2 = 0, far2 = 0;
      for (int a = 0; a < 3; ++a) {
        const float lo = o[a] - kOverhang, hi = o[a] + 16 + kOverhang;
        const float closest = std::clamp(0.0f, lo, hi);
        const float farthest = std::max(std::abs(lo), std::abs(hi));
        near2 += closest * closest;
        far2 += farthest * farthest;
      }
      if (near2 > highest * highest || far2 < lowest * lowest) continue;
      grid.add_receiver(matrix, chunk_low(o), chunk_high(o), reach);
    }
    std::vector<ChunkDraw>& casters = cascade_casters_drawn;
    casters.clear();
    if (own < lists.cascade_casters.size()) {
      for (const ChunkDraw& draw : lists.cascade_casters[own]) {
        const auto& o = lists.instances[draw.instance].chunk_offset;
        if (grid.darkens(matrix, chunk_low(o), chunk_high(o))) casters.push_back(draw);
      }
    }
    inputs.casters.reserve(casters.size());
    for (const ChunkDraw& draw : casters) {
      auto it = chunk_meshes.find(draw.pos);
      if (it == chunk_meshes.end() || !it->second.main || it->second.main_index_count == 0) continue;
      const ChunkMesh& mesh = it->second;
      inputs.casters.push_back({.offset = lists.instances[draw.instance].chunk_offset,
                                .buffer = mesh.main.get(),
                                .upload = mesh.upload,
                                .indices = mesh.main_index_count});
    }
    const Texels figures_now = figure_texels(own, matrix, side);
    const bool kept = c.drawn[own] == inputs;
    // A kept map with no figure in it, then or now, is already what this frame would draw.
    if (kept && empty(figures_now) && empty(c.figure_texels[own])) continue;
    const Texels redraw = merged(figures_now, c.figure_texels[own]);
    gpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "shadow-cascade",
         .depth_attachment = gpu::RenderPassDepthAttachment{.view = c.layers[own],
                                                            .load = kept ? gpu::LoadOp::Load : gpu::LoadOp::Clear,
                                                            .store = gpu::StoreOp::Store,
                                                            .clear_value = 1.0f}});
    if (kept) {
      // Only where figures stand now or stood when the map was drawn: cleared there, then the
      // terrain that reaches it and the figures drawn again, as a whole pass would.
      pass.set_scissor_rect(redraw[0], redraw[1], redraw[2] - redraw[0], redraw[3] - redraw[1]);
      pass.set_pipeline(c.erase);
      pass.draw(3);
      std::vector<ChunkDraw> reaching;
      for (const ChunkDraw& draw : casters) {
        const auto& o = lists.instances[draw.instance].chunk_offset;
        if (overlap(redraw, box_texels(matrix, chunk_low(o), chunk_high(o), side))) {
          reaching.push_back(draw);
        }
      }
      pass.set_bind_group(0, c.cascade_binds[own]);
      draw_main_faces(pass, c.pipeline, reaching, lists.instances, groups);
    } else {
      pass.set_bind_group(0, c.cascade_binds[own]);
      draw_main_faces(pass, c.pipeline, casters, lists.instances, groups);
      c.drawn[own] = std::move(inputs);
    }
    draw_figure_shadows(pass, c.cascade_binds[own], own);
    c.figure_texels[own] = figures_now;
  }
}

}  // namespace varnok::client::render
