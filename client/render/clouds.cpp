/*
 * Draws the cloud deck and the sky with its stars, and keeps the GPU resources they need. Each
 * frame prepare must run first: it turns deck, weather and camera into one uniform record and
 * resizes the targets that depend on them. draw_shadow, draw_occupancy and draw_half then record
 * passes into kept images, and skip a pass when its key of input bits matches the one last drawn.
 * draw_half samples the occupancy image, so it belongs after draw_occupancy, and draw_in_world
 * finally draws into a pass the caller has open. Weather and star uploads change the buffers and
 * textures between frames, and counters in the keys tell the kept images about changes the
 * uniforms do not show.
 */
#include "client/render/clouds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "client/render/post_chain.h"
#include "client/render/shaders.h"
#include "core/panic.h"

namespace varnok::client::render {

namespace {

constexpr uint32_t kMapSide = 16;
constexpr uint32_t kShadeSide = 256;
// One shade texel covers 4096 / 256 = 16 blocks, the same step shade_corner moves in. The image
// therefore shifts by whole texels and its edges do not crawl as the camera moves.
constexpr float kShadeBlocks = 4096.0f;
constexpr float kShadeStrength = 0.85f;

// None suits the passes that have no depth attachment; a pipeline's depth state has to match the
// pass it is used in.
enum class Depth { None, Test, TestAndWrite };

// Builds a pipeline with vertex and fragment stages from the same module and no culling. The
// shader is part of the client, so a build failure is a fault in the program and panics instead of
// being handed to the caller.
gpu::RenderPipeline cloud_pipeline(const gpu::Device& device, const gpu::ShaderModule& module, const std::string& label,
                                   const gpu::PipelineLayout& layout, const std::string& vertex,
                                   const std::string& fragment, gpu::TextureFormat format, uint8_t mask, Depth depth) {
  gpu::RenderPipelineDescriptor desc{.label = label,
                                     .layout = layout,
                                     .vertex_module = module,
                                     .vertex_entry = vertex,
                                     .fragment_module = module,
                                     .fragment_entry = fragment,
                                     .targets = {{.format = format, .write_mask = mask}},
                                     .primitive = {.cull_mode = gpu::CullMode::None}};
  if (depth != Depth::None) {
    // LessEqual lets a fragment at depth 1 pass over a cleared depth of 1, which the sky on the
    // far plane depends on.
    desc.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                .depth_write_enabled = depth == Depth::TestAndWrite,
                                                .depth_compare = gpu::CompareFunction::LessEqual};
  }
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) panic("the client's own cloud shader does not build: " + pipeline.error().to_string());
  return *pipeline;
}

// No address mode is named, so wrapping at the edges follows the descriptor's default. Only the
// mip filter is nearest.
gpu::Sampler linear_clamped(const gpu::Device& device, const std::string& label) {
  return device.create_sampler({.label = label,
                                .mag_filter = gpu::FilterMode::Linear,
                                .min_filter = gpu::FilterMode::Linear,
                                .mipmap_filter = gpu::FilterMode::Nearest,
                                .lod_min_clamp = 0.0f,
                                .lod_max_clamp = 32.0f});
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The deck and weather come from the server: what cannot be drawn falls back to no deck's values.
wire::CloudDeckSpec drawable(wire::CloudDeckSpec d) {
  d.base = finite_or(d.base, 0);
  // finite_or comes before std::max because comparisons with NaN are false and could let it
  // through. A negative or broken cell ends as 0, which prepare treats as no deck.
  d.thickness = std::max(finite_or(d.thickness, 0), 0.0f);
  d.cell = std::max(finite_or(d.cell, 0), 0.0f);
  d.frequency = finite_or(d.frequency, 1);
  d.towers = finite_or(d.towers, 0);
  for (float& v : d.drift) v = finite_or(v, 0);
  d.evolve = finite_or(d.evolve, 0);
  for (float& v : d.colour) v = finite_or(v, 1);
  for (float& v : d.shade) v = finite_or(v, 0.5f);
  return d;
}

// Amounts are held to 0 to 1, so 1.7 becomes 1 and NaN becomes 0.
CloudWeather drawable(CloudWeather w) {
  for (float* v : {&w.cover, &w.darkness, &w.stratocumulus, &w.altocumulus, &w.cumulonimbus}) {
    *v = std::clamp(finite_or(*v, 0), 0.0f, 1.0f);
  }
  // Dropping a broken base makes prepare fall back to the deck's own base.
  if (w.base && !std::isfinite(*w.base)) w.base.reset();
  return w;
}

// Keys hold the bits and not the floats, since a NaN never equals itself and would force a redraw
// each frame. The cost is that 0 and -0 count as different, which at worst draws once more.
void append_bits(std::vector<uint32_t>& key, std::span<const float> values) {
  for (float v : values) key.push_back(std::bit_cast<uint32_t>(v));
}

// Records `drawn` as what a kept image now holds; false when it already held that.
bool redraw(std::vector<uint32_t>& held, std::vector<uint32_t> drawn) {
  // The new key is stored at once, so a caller that gets true has to record the pass; returning
  // early after that would leave a stale image marked as current.
  if (held == drawn) return false;
  held = std::move(drawn);
  return true;
}

// A grid shorter than its stated size reads as 0 past its end.
uint8_t byte_at(const std::vector<uint8_t>& grid, size_t i) { return i < grid.size() ? grid[i] : 0; }

// Turns the largest byte into a share of 255, so 51 gives 0.2. An empty grid gives 0.
float grid_most(const std::vector<uint8_t>& grid) {
  uint8_t most = 0;
  for (uint8_t b : grid) most = std::max(most, b);
  return static_cast<float>(most) / 255.0f;
}

}  // namespace

Clouds Clouds::create(const gpu::Device& device, gpu::TextureFormat surface_format) {
  Clouds c;
  using gpu::BindingType;
  const uint32_t frag = gpu::ShaderStage::FRAGMENT;
  c.uniform_buffer = device.create_buffer({.label = "cloud-uniforms",
                                           .size = sizeof(clouds::Uniforms),
                                           .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  // Each bin is two 32-bit words, offset and count, and each list entry below is four words. Both
  // buffers have their full size from the start, so star uploads never have to rebuild a bind
  // group.
  c.star_bins = device.create_buffer({.label = "star-bins",
                                      .size = uint64_t{clouds::kStarBins} * 8,
                                      .usage = gpu::BufferUsage::STORAGE | gpu::BufferUsage::COPY_DST});
  c.star_list = device.create_buffer({.label = "star-list",
                                      .size = uint64_t{clouds::kStarListEntries} * 16,
                                      .usage = gpu::BufferUsage::STORAGE | gpu::BufferUsage::COPY_DST});
  c.map_cells = device.create_texture({.label = "cloud-map-cells",
                                       .size = {kMapSide, kMapSide, 1},
                                       .format = gpu::TextureFormat::Rgba8Unorm,
                                       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  // Holds the fifth value of each cell, as the four channels of the other texture are taken.
  c.map_storm = device.create_texture({.label = "cloud-map-storm",
                                       .size = {kMapSide, kMapSide, 1},
                                       .format = gpu::TextureFormat::R8Unorm,
                                       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::COPY_DST});
  c.map_cells_view = device.create_view(c.map_cells);
  c.map_storm_view = device.create_view(c.map_storm);
  c.map_sampler = linear_clamped(device, "cloud-map-sampler");
  c.shade_texture = device.create_texture(
      {.label = "cloud-shade",
       .size = {kShadeSide, kShadeSide, 1},
       .format = gpu::TextureFormat::R8Unorm,
       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::RENDER_ATTACHMENT});
  c.shade_view = device.create_view(c.shade_texture);
  c.shade_sampler = linear_clamped(device, "cloud-shade");
  c.occupancy = device.create_texture(
      {.label = "cloud-occupancy",
       .size = {c.occupancy_width, c.occupancy_height, 1},
       .format = gpu::TextureFormat::Rgba32Float,
       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::RENDER_ATTACHMENT});
  c.occupancy_view = device.create_view(c.occupancy);

  // The deckless sky unprojects its ray in the vertex stage.
  std::vector<gpu::BindGroupLayoutEntry> shared{
      {.binding = 0, .visibility = frag | gpu::ShaderStage::VERTEX, .type = BindingType::UniformBuffer},
      {.binding = 3, .visibility = frag, .type = BindingType::StorageBuffer},
      {.binding = 4, .visibility = frag, .type = BindingType::StorageBuffer},
      {.binding = 5, .visibility = frag, .type = BindingType::Texture, .sampler_binding = 7},
      {.binding = 6, .visibility = frag, .type = BindingType::Texture, .sampler_binding = 7},
      {.binding = 7, .visibility = frag, .type = BindingType::Sampler}};
  c.bind_layout = device.create_bind_group_layout({.label = "cloud-bind-layout", .entries = shared});
  // Only the deck layout has the occupancy texture. The occupancy pass renders into that texture
  // and a pass may not sample its own attachment, so it uses the layout without binding 8.
  shared.push_back({.binding = 8, .visibility = frag, .type = BindingType::Texture});
  c.deck_layout = device.create_bind_group_layout({.label = "cloud-deck-bind-layout", .entries = shared});
  // Bindings 1 and 2 are the reduced colour and depth. Their group is made in prepare because it
  // has to follow the size of the targets.
  c.resolve_layout = device.create_bind_group_layout(
      {.label = "clouds-resolve-layout",
       .entries = {{.binding = 0, .visibility = frag, .type = BindingType::UniformBuffer},
                   {.binding = 1, .visibility = frag, .type = BindingType::Texture},
                   {.binding = 2, .visibility = frag, .type = BindingType::Texture},
                   {.binding = 3, .visibility = frag, .type = BindingType::StorageBuffer},
                   {.binding = 4, .visibility = frag, .type = BindingType::StorageBuffer}}});
  c.group = device.create_bind_group("clouds", c.bind_layout,
                                     {{.binding = 0, .buffer = c.uniform_buffer},
                                      {.binding = 3, .buffer = c.star_bins},
                                      {.binding = 4, .buffer = c.star_list},
                                      {.binding = 5, .texture_view = c.map_cells_view},
                                      {.binding = 6, .texture_view = c.map_storm_view},
                                      {.binding = 7, .sampler = c.map_sampler}});
  // Needs the layout, buffers, views and sampler made above, so it cannot move up.
  c.rebuild_deck_group(device);

  // Zero bins until the first join: no star shows.
  const std::vector<std::byte> zeros(uint64_t{clouds::kStarBins} * 8);
  device.queue().write_buffer(c.star_bins, 0, std::span<const std::byte>(zeros));

  auto module = shader_module(device, "clouds.wgsl");
  auto layout_over = [&](const char* label, const gpu::BindGroupLayout& layout) {
    return device.create_pipeline_layout({.label = label, .bind_group_layouts = {layout}});
  };
  const auto occupancy_layout = layout_over("cloud-occupancy-pipeline-layout", c.bind_layout);
  const auto shade_layout = layout_over("cloud-shade-pipeline-layout", c.bind_layout);
  const auto deck_layout = layout_over("cloud-pipeline-layout", c.deck_layout);
  const auto resolve_layout = layout_over("clouds-resolve-pipeline-layout", c.resolve_layout);
  using gpu::ColorWrite::ALL;
  // Drawing to the surface leaves its alpha as it was; the float variant writes all four channels.
  constexpr uint8_t kRgb = gpu::ColorWrite::RED | gpu::ColorWrite::GREEN | gpu::ColorWrite::BLUE;
  const auto hdr = gpu::TextureFormat::Rgba16Float;
  c.occupancy_pipeline = cloud_pipeline(device, module, "cloud-occupancy", occupancy_layout, "occupancy_vertex",
                                        "occupancy_main", gpu::TextureFormat::Rgba32Float, ALL, Depth::None);
  c.shade_pipeline = cloud_pipeline(device, module, "cloud-shade", shade_layout, "vertex_main", "shadow_main",
                                    gpu::TextureFormat::R8Unorm, ALL, Depth::None);
  // surface, float
  auto pair = [&](const char* label, const gpu::PipelineLayout& layout, const char* vertex, const char* fragment,
                  Depth depth) {
    // Index 0 is for the surface format and index 1 for the float target, the order draw_in_world
    // picks by. The reduced target is also Rgba16Float, so draw_half takes index 1.
    return std::array<gpu::RenderPipeline, 2>{
        cloud_pipeline(device, module, label, layout, vertex, fragment, surface_format, kRgb, depth),
        cloud_pipeline(device, module, label, layout, vertex, fragment, hdr, ALL, depth)};
  };
  c.deck_pipelines = pair("clouds", deck_layout, "vertex_main", "fragment_main", Depth::TestAndWrite);
  // The sky lies on the far plane and passes only where nothing was drawn: writing its depth
  // would store the 1 already there.
  c.sky_pipelines = pair("sky", deck_layout, "sky_vertex", "sky_main", Depth::Test);
  c.sky_plain_pipelines = pair("sky-plain", deck_layout, "sky_vertex", "sky_plain_main", Depth::Test);
  c.resolve_pipelines = pair("clouds-resolve", resolve_layout, "vertex_main", "resolve_main", Depth::TestAndWrite);
  c.resolve_plain_pipelines =
      pair("clouds-resolve-plain", resolve_layout, "vertex_main", "resolve_plain_main", Depth::TestAndWrite);
  return c;
}

// Drops the deck and its reduced targets and shrinks the occupancy image to its first size, which
// frees a large one. The weather grid and the stars stay. When the image already has that size it
// is kept and no group is rebuilt.
void Clouds::forget_deck(const gpu::Device& device) {
  deck.reset();
  half.reset();
  if (occupancy_width == kFirstOccupancySide && occupancy_height == kFirstOccupancySide) return;
  occupancy_width = occupancy_height = kFirstOccupancySide;
  make_occupancy(device);
}

// Uses the width and height the caller has just set. The new texture starts without the old
// contents, so occupancy_made goes up and changes the keys in draw_occupancy and draw_half, which
// makes both draw again.
void Clouds::make_occupancy(const gpu::Device& device) {
  occupancy = device.create_texture(
      {.label = "cloud-occupancy",
       .size = {occupancy_width, occupancy_height, 1},
       .format = gpu::TextureFormat::Rgba32Float,
       .usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::RENDER_ATTACHMENT});
  occupancy_view = device.create_view(occupancy);
  ++occupancy_made;
  rebuild_deck_group(device);
}

// A bind group keeps the view it was made with, so this has to run after each change of
// occupancy_view. The plain group and the resolve group do not bind that view and can stay.
void Clouds::rebuild_deck_group(const gpu::Device& device) {
  deck_group = device.create_bind_group("clouds-deck", deck_layout,
                                        {{.binding = 0, .buffer = uniform_buffer},
                                         {.binding = 3, .buffer = star_bins},
                                         {.binding = 4, .buffer = star_list},
                                         {.binding = 5, .texture_view = map_cells_view},
                                         {.binding = 6, .texture_view = map_storm_view},
                                         {.binding = 7, .sampler = map_sampler},
                                         {.binding = 8, .texture_view = occupancy_view}});
}

void Clouds::prepare(const gpu::Device& device, const gpu::Queue& queue, const CloudFrame& frame) {
  // The occupancy, reduced and world draws return early until this is set, so they do not run on a
  // uniform buffer that was never filled.
  prepared = true;
  const uint8_t q = std::min<uint8_t>(quality, 3);
  const clouds::QualityRow row = clouds::quality_row(q);

  // Deck and weather values.
  wire::CloudDeckSpec d{.base = 0,
                        .thickness = 0,
                        .cell = 0,
                        .detail = 1,
                        .frequency = 1,
                        .octaves = 1,
                        .towers = 0,
                        .drift = {0, 0},
                        .evolve = 0,
                        .colour = {1, 1, 1},
                        .shade = {0.5f, 0.5f, 0.5f}};
  // Quality 0 turns the deck off even when the server sent one; the cell then stays 0 and the
  // steps below see no deck.
  const bool has_deck = q != 0 && deck.has_value();
  if (has_deck) {
    d = drawable(*deck);
    // The detail divides the large cube further down, so 0 must not get through.
    d.detail = std::max<uint8_t>(d.detail, 1);
    d.octaves = std::max<uint8_t>(d.octaves, 1);
  }
  CloudWeather w{};
  if (weather) w = drawable(*weather);
  // A base from the weather overrides the deck's, letting weather raise or lower the floor.
  const float floor_y = w.base ? *w.base : d.base;

  // Resolution.
  float large = 0;
  uint32_t divisor = 1;
  float stars_in_deck = 1;
  if (d.cell > 0) {
    large = clouds::large_cube(d.cell, q);
    divisor = row.divisor;
    // In a reduced deck the stars would be as coarse as its texels, so this flag leaves them to
    // the full size resolve in draw_in_world.
    if (divisor != 1) stars_in_deck = 0;
  }
  // A window of zero width or height, such as a minimised one, gets no reduced targets, since a
  // texture cannot have an empty side.
  if (divisor != 1 && frame.width != 0 && frame.height != 0) {
    const auto size = clouds::reduced_size(divisor, frame.width, frame.height);
    // Targets are remade only when the rounded size changes. With divisor 4, widths 1917 to 1920
    // all give 480 and keep the same textures.
    if (!half || half->width != size[0] || half->height != size[1]) {
      HalfTargets t{.width = size[0], .height = size[1]};
      const uint32_t usage = gpu::TextureUsage::TEXTURE_BINDING | gpu::TextureUsage::RENDER_ATTACHMENT;
      t.colour = device.create_texture({.label = "clouds-half-colour",
                                        .size = {size[0], size[1], 1},
                                        .format = gpu::TextureFormat::Rgba16Float,
                                        .usage = usage});
      t.depth = device.create_texture({.label = "clouds-half-depth",
                                       .size = {size[0], size[1], 1},
                                       .format = gpu::TextureFormat::Depth32Float,
                                       .usage = usage});
      t.colour_view = device.create_view(t.colour);
      t.depth_view = device.create_view(t.depth);
      t.resolve = device.create_bind_group("clouds-resolve", resolve_layout,
                                           {{.binding = 0, .buffer = uniform_buffer},
                                            {.binding = 1, .texture_view = t.colour_view},
                                            {.binding = 2, .texture_view = t.depth_view},
                                            {.binding = 3, .buffer = star_bins},
                                            {.binding = 4, .buffer = star_list}});
      half = std::move(t);
      // Part of the key in draw_half: a fresh target is empty and must be drawn even if the
      // uniforms are the same as before.
      ++half_made;
    }
  } else {
    half.reset();
  }
  // Half a block is the lower limit: a large cube of 8 with detail 2 gives 4, while detail 32
  // would give 0.25 and is held at 0.5.
  const float small = std::max(large / static_cast<float>(d.detail), 0.5f);

  // Shade placement.
  const float x = static_cast<float>(frame.camera[0]), y = static_cast<float>(frame.camera[1]),
              z = static_cast<float>(frame.camera[2]);
  const float corner_x = clouds::shade_corner(x), corner_z = clouds::shade_corner(z);
  const float strength = frame.lighting_mode != 0 && large > 0 ? kShadeStrength : 0.0f;
  // Corner and floor are relative to the camera here and in world coordinates in shade_placement.
  // At camera x 100 the corner is -1952 and its relative value -2052.
  shade_relative = {corner_x - x, corner_z - z, 1.0f / kShadeBlocks, floor_y - y};
  shade_placement = {corner_x, corner_z, kShadeBlocks, strength};

  // Occupancy sizing.
  const float pixel = std::max(frame.pixel_angle, 1e-6f);
  // A reduced texel covers divisor pixels, so an angle of 0.001 at divisor 2 counts as 0.002 when
  // the occupancy levels are sized.
  const float view_x = static_cast<float>(divisor) * pixel;
  clouds::Vec4 occupancy_uniform{};
  // Clearing last frame's plan sets whole to 0, which stops draw_occupancy once the deck is gone.
  occupancy_plan = {};
  if (large > 0) {
    occupancy_plan = clouds::occupancy_plan(large, row.reach, view_x);
    const float cell_x = std::floor(x / large), cell_z = std::floor(z / large);
    // The width needs row + 1 texels because column 0 belongs to the camera, hence <= here and <
    // for the height. A plan with row 466 needs 467.
    if (occupancy_width <= occupancy_plan.row || occupancy_height < occupancy_plan.tallest) {
      // The image only grows here, so going back and forth between two plans does not make a new
      // texture each time; forget_deck shrinks it.
      occupancy_width = std::max(occupancy_width, occupancy_plan.row + 1);
      occupancy_height = std::max(occupancy_height, occupancy_plan.tallest);
      make_occupancy(device);
    }
    // The shader reads the base cell back as signed 32-bit integers.
    constexpr float kIntLimit = 2147483520.0f;  // the largest float below 2^31
    occupancy_uniform = {std::clamp(cell_x, -kIntLimit, kIntLimit), std::clamp(cell_z, -kIntLimit, kIntLimit),
                         static_cast<float>(occupancy_plan.whole), static_cast<float>(occupancy_plan.largest)};
  }

  // The grid's maxima.
  float most_cover = 0, most_strato = 0, most_alto = 0, most_storm = 0;
  if (map) {
    // A kind of cloud may exist in one cell of the grid and not in the general weather. The larger
    // of both goes into genera_reach, from which deck_slab takes its height, so a lone storm in
    // the grid still raises the slab.
    most_cover = grid_most(map->cover);
    most_strato = grid_most(map->stratocumulus);
    most_alto = grid_most(map->altocumulus);
    most_storm = grid_most(map->cumulonimbus);
  }

  clouds::Uniforms& u = uniforms;
  u.view_projection = frame.view_projection;
  u.inverse_view_projection = post::inverse(frame.view_projection);
  u.camera = {x, y, z, seconds};
  u.view = {view_x, pixel, 0, 0};
  u.sun_direction = {frame.light_direction[0], frame.light_direction[1], frame.light_direction[2],
                     has_deck ? floor_y : 0.0f};
  u.sun = {frame.sun[0], frame.sun[1], frame.sun[2], d.thickness};
  u.sky = {frame.sky[0], frame.sky[1], frame.sky[2], frame.fog_distance};
  u.colour = {d.colour[0], d.colour[1], d.colour[2], large};
  u.shade = {d.shade[0], d.shade[1], d.shade[2], small};
  u.weather = {w.cover, w.darkness, d.frequency, d.towers};
  // Sixteen bits fit in a float exactly, so the seed arrives unrounded. Seeds with the same low 16
  // bits give the same value.
  u.motion = {d.drift[0], d.drift[1], d.evolve, static_cast<float>(seed & 0xFFFF)};
  u.quality = {row.reach, row.detail_reach, static_cast<float>(d.octaves),
               static_cast<float>(std::min<uint8_t>(frame.lighting_mode, 2))};
  u.genera = {w.stratocumulus, w.altocumulus, w.cumulonimbus, std::max(w.cover, most_cover)};
  u.genera_reach = {std::max(w.stratocumulus, most_strato), std::max(w.altocumulus, most_alto),
                    std::max(w.cumulonimbus, most_storm), 0};
  u.shadow = {corner_x, corner_z, kShadeBlocks, 0};
  // A grid with a broken origin or cell size is sent as zeros, and its size of 0 keeps the shader
  // from reading the textures.
  const bool map_drawable =
      map && std::isfinite(map->origin_x) && std::isfinite(map->origin_z) && std::isfinite(map->cell);
  u.map = map_drawable ? clouds::Vec4{map->origin_x, map->origin_z, map->cell,
                             static_cast<float>(std::min<uint32_t>(map->size, kMapSide))}
              : clouds::Vec4{};
  u.stars = {frame.star_visibility, frame.day_turn[0], frame.day_turn[1], stars_in_deck};
  u.occupancy = occupancy_uniform;
  u.rainbow = frame.rainbow;
  u.disc = {frame.disc[0], frame.disc[1], frame.disc[2], 0};
  constexpr std::array<float, 3> kZenith{0.52f, 0.66f, 0.96f};  // the zenith's share of the horizon's colour
  // The richest lighting mode gets stronger glows: the narrow factor of 0.42 becomes 1.092, above
  // 1.
  const float headroom = u.quality[3] >= 2.0f ? 2.6f : 1.0f;
  for (size_t i = 0; i < 3; ++i) {
    // Stored as a difference, so horizon plus step gives the zenith. For a red of 0.5 the step is
    // 0.26 - 0.5 = -0.24.
    u.zenith_step[i] = frame.sky[i] * kZenith[i] - frame.sky[i];
    u.toward_sun[i] = -frame.light_direction[i];
    u.glow_wide[i] = frame.sun[i] * 0.17f * headroom;
    u.glow_narrow[i] = frame.sun[i] * 0.42f * headroom;
  }
  // A queue write takes effect before the command buffers submitted after it, not between their
  // passes. All passes of one submit therefore see the last record written.
  queue.write_buffer(uniform_buffer, 0, std::as_bytes(std::span(&u, 1)));
}

// Gathers the inputs that draw_shadow and draw_occupancy share in their keys. It reads the
// uniforms, so it has to follow prepare. The camera position is left out and each caller adds what
// it needs of it; map_uploads stands for the grid's texels, which can change while the uniforms
// stay equal.
std::vector<uint32_t> Clouds::field_inputs() const {
  const clouds::Uniforms& u = uniforms;
  std::vector<uint32_t> key{map_uploads};
  append_bits(key, {{u.sun_direction[3], u.sun[3], u.colour[3], u.shade[3]}});
  for (const clouds::Vec4* v : {&u.weather, &u.motion, &u.genera, &u.genera_reach, &u.map}) append_bits(key, *v);
  // Without drift or evolution the seconds scale zero and move no column.
  if (u.motion[0] != 0 || u.motion[1] != 0 || u.motion[2] != 0) append_bits(key, {{u.camera[3]}});
  return key;
}

void Clouds::draw_shadow(gpu::CommandEncoder& encoder) {
  // Strength is 0 without a deck or in lighting mode 0. Written as a negated test, it returns on
  // NaN too.
  if (!(shade_placement[3] > 0)) return;
  std::vector<uint32_t> inputs = field_inputs();
  // Only the stepped corner enters the key, so a camera going from x 96 to 111 keeps the corner at
  // -1952 and the image is not drawn again.
  append_bits(inputs, uniforms.shadow);
  if (!redraw(shade_drawn, std::move(inputs))) return;
  gpu::RenderPass pass = encoder.begin_render_pass(
      {.label = "cloud-shade",
       .color_attachments = {{.view = shade_view, .load = gpu::LoadOp::Clear, .store = gpu::StoreOp::Store,
                              .clear_value = {0, 0, 0, 1}}}});
  pass.set_pipeline(shade_pipeline);
  pass.set_bind_group(0, group);
  pass.draw(3, 1);
}

void Clouds::draw_occupancy(gpu::CommandEncoder& encoder) {
  if (!prepared || occupancy_plan.whole == 0) return;
  // The levels follow the field and the camera's base cell; the camera's own texel follows the
  // camera wherever it stands.
  std::vector<uint32_t> field = field_inputs();
  // A new texture has neither levels nor camera texel, so the counter goes into both keys.
  field.push_back(occupancy_made);
  std::vector<uint32_t> levels = field;
  append_bits(levels, uniforms.occupancy);
  append_bits(field, {{uniforms.camera[0], uniforms.camera[1], uniforms.camera[2]}});
  // Both calls have to run before the test below. Joining them with || would skip the second and
  // leave its key out of date.
  const bool draw_levels = redraw(occupancy_drawn, std::move(levels));
  const bool draw_camera = redraw(camera_drawn, std::move(field));
  if (!draw_levels && !draw_camera) return;
  // Loading instead of clearing keeps the part that is not redrawn, such as the levels when only
  // the camera has moved inside its cell.
  gpu::RenderPass pass = encoder.begin_render_pass(
      {.label = "cloud-occupancy",
       .color_attachments = {{.view = occupancy_view, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store}}});
  pass.set_pipeline(occupancy_pipeline);
  pass.set_bind_group(0, group);
  // Levels lie side by side from column 1. For sides 118, 118, 118, 64, 32 and 16 they start at 1,
  // 119, 237, 355, 419 and 451, and end at 467.
  uint32_t x = 1;
  for (uint32_t k = 0; draw_levels && k < clouds::kOccupancyLevels; ++k) {
    const uint32_t side = occupancy_plan.sides[k];
    if (side != 0) {
      pass.set_viewport(static_cast<float>(x), 0, static_cast<float>(side), static_cast<float>(side), 0, 1);
      // The first instance carries the level number to the shader, so one pipeline and one bind
      // group serve the whole pass. The viewport confines the triangle to that level's square.
      pass.draw(3, 1, 0, k);
    }
    x += side;
  }
  if (draw_camera) {
    pass.set_viewport(0, 0, 1, 1, 0, 1);
    // The number after the last level marks the camera's texel at column 0.
    pass.draw(3, 1, 0, clouds::kOccupancyLevels);
  }
}

void Clouds::draw_half(gpu::CommandEncoder& encoder) {
  if (!prepared || !half) return;
  // The reduced deck reads the whole record, the occupancy and the grid; the seconds count only
  // while the deck moves.
  clouds::Uniforms u = uniforms;
  // This changes a local copy only; the buffer keeps the real seconds. Without it the passing time
  // alone would redraw a still deck each frame.
  if (u.motion[0] == 0 && u.motion[1] == 0 && u.motion[2] == 0) u.camera[3] = 0;
  std::vector<uint32_t> inputs{map_uploads, occupancy_made, half_made};
  // Three counters are followed by the record as raw words, 3 + 512 / 4 = 131 in all. A change in
  // any field, the camera matrix included, draws the deck again.
  inputs.resize(3 + sizeof(u) / sizeof(uint32_t));
  std::memcpy(inputs.data() + 3, &u, sizeof(u));
  if (!redraw(half_drawn, std::move(inputs))) return;
  // Depth is stored as well as colour because the resolve samples both. It is cleared to 1, the
  // far plane.
  gpu::RenderPass pass = encoder.begin_render_pass(
      {.label = "clouds-half",
       .color_attachments = {{.view = half->colour_view, .load = gpu::LoadOp::Clear, .store = gpu::StoreOp::Store,
                              .clear_value = {0, 0, 0, 1}}},
       .depth_attachment = gpu::RenderPassDepthAttachment{
           .view = half->depth_view, .load = gpu::LoadOp::Clear, .store = gpu::StoreOp::Store, .clear_value = 1.0f}});
  pass.set_pipeline(deck_pipelines[1]);
  pass.set_bind_group(0, deck_group);
  pass.draw(3, 1);
}

// Records one full triangle into the caller's pass and picks the pipeline by what prepare left
// behind: a resolve for a reduced deck, the sky alone without a deck, or the deck at full size.
// The pass needs a Depth32Float attachment, and float_target has to match its colour format.
void Clouds::draw_in_world(gpu::RenderPass& pass, bool float_target) const {
  if (!prepared) return;
  const size_t target = float_target ? 1 : 0;
  // Stars and a rainbow are added here only outside the richest mode, and only when the sky
  // shows either: otherwise the short pipelines leave them out.
  const bool lights = uniforms.quality[3] < 2.0f && (uniforms.stars[0] > 0 || uniforms.rainbow.rainbow[3] > 0);
  // The reduced image must be recorded before the caller opens this pass, as passes on one encoder
  // cannot overlap. When draw_half skips its pass, the kept image is resolved again.
  if (half) {
    const bool resolve_lights = lights && uniforms.stars[3] < 0.5f;
    pass.set_pipeline(resolve_lights ? resolve_pipelines[target] : resolve_plain_pipelines[target]);
    pass.set_bind_group(0, half->resolve);
  } else if (!(uniforms.colour[3] > 0)) {
    // No deck to march: the sky alone, behind everything already drawn.
    const bool sky_lights = lights && uniforms.stars[3] > 0.5f;
    pass.set_pipeline(sky_lights ? sky_pipelines[target] : sky_plain_pipelines[target]);
    pass.set_bind_group(0, deck_group);
  } else {
    pass.set_pipeline(deck_pipelines[target]);
    pass.set_bind_group(0, deck_group);
  }
  pass.draw(3, 1);
}

void Clouds::upload_weather(const gpu::Queue& queue, std::shared_ptr<const CloudMap> next) {
  // Compares pointers and not contents, so new weather has to arrive as a new object, and an equal
  // copy is uploaded again.
  if (next == map) return;
  if (!next) {
    // The textures keep their texels; the uniform's size of 0 stops the shader reading them.
    map.reset();
    return;
  }
  // The lower limit of 1 keeps the upload from being empty when a grid says size 0. prepare still
  // sends the stated size, so the shader sees 0 and does not read that texel.
  const uint32_t n = std::clamp<uint32_t>(next->size, 1, kMapSide);
  std::vector<std::byte> cells(size_t{n} * n * 4), storm(size_t{n} * n);
  for (size_t i = 0; i < size_t{n} * n; ++i) {
    cells[4 * i] = std::byte{byte_at(next->cover, i)};
    cells[4 * i + 1] = std::byte{byte_at(next->darkness, i)};
    cells[4 * i + 2] = std::byte{byte_at(next->stratocumulus, i)};
    cells[4 * i + 3] = std::byte{byte_at(next->altocumulus, i)};
    storm[i] = std::byte{byte_at(next->cumulonimbus, i)};
  }
  // Rows are packed tightly, 4 * 16 = 64 bytes for a full grid. Only the n by n corner is
  // replaced; texels outside it keep older values.
  queue.write_texture(map_cells, 0, {0, 0, 0}, cells, 4 * n, n, {n, n, 1});
  queue.write_texture(map_storm, 0, {0, 0, 0}, storm, n, n, {n, n, 1});
  map = std::move(next);
  // Marks the kept images as out of date even if the grid's origin and size are unchanged.
  ++map_uploads;
}

// Makes the catalogue from the seed and bins it around the last known position, so the sky is
// right without waiting for the viewer to move.
void Clouds::reset_stars(const gpu::Queue& queue, uint64_t world_seed) {
  stars = std::make_shared<const std::vector<Star>>(generate_star_field(world_seed));
  upload_stars(queue, world_position);
}

void Clouds::upload_stars(const gpu::Queue& queue, std::array<int64_t, 3> position) {
  // Stored before the early return, so a position that arrives ahead of the stars is there when
  // reset_stars bins them.
  world_position = position;
  if (!stars) return;
  const clouds::StarBins binned = clouds::bin_stars(*stars, world_position);
  queue.write_buffer(star_bins, 0, std::as_bytes(std::span(binned.bins)));
  // With an empty list the bins just written have count 0, so older entries in the list buffer are
  // no longer reached.
  if (!binned.list.empty()) queue.write_buffer(star_list, 0, std::as_bytes(std::span(binned.list)));
  star_entries = static_cast<uint32_t>(binned.list.size());
}

}  // namespace varnok::client::render
