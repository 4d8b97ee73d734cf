/*
 * Sets up the renderer's GPU resources and keeps the world state behind them. create builds the
 * bind layout, buffers, placeholder atlas, pipelines and depth target; the other methods then
 * change that state piece by piece as chunks, tints, selections, figures and clouds come and go.
 * rebuild_world_bind_group ties the shared buffers and views together, so it must run again after
 * one of them is replaced. clear_world_meshes empties the world's state and brings grown buffers
 * back to their starting sizes.
 */
#include "client/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "client/mesher/quad_indices.h"
#include "core/model/rig.h"

namespace varnok::client::render {

Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

namespace {

gpu::Buffer vertex_buffer(const gpu::Device& device, const char* label, uint64_t size) {
  return device.create_buffer(
      {.label = label, .size = size, .usage = gpu::BufferUsage::VERTEX | gpu::BufferUsage::COPY_DST});
}

}  // namespace

QuadIndexBuffer QuadIndexBuffer::create(const gpu::Device& device, const gpu::Queue& queue, uint32_t quads) {
  std::vector<uint32_t> indices = mesher::quad_indices(quads);
  QuadIndexBuffer q;
  // 24 bytes a quad is room for six 32-bit indices, two triangles: 100 quads take 2400 bytes.
  q.buffer = device.create_buffer({.label = "quad-indices",
                                   .size = uint64_t{quads} * 24,
                                   .usage = gpu::BufferUsage::INDEX | gpu::BufferUsage::COPY_DST});
  queue.write_buffer(q.buffer, 0, std::span<const uint32_t>(indices));
  q.quad_capacity = quads;
  return q;
}

DepthTarget Renderer::create_depth_target(const gpu::Device& device, uint32_t width, uint32_t height,
                                          uint32_t usage) {
  DepthTarget target;
  // A texture cannot have a zero dimension, so a surface of 0 by 0 gets a 1 by 1 target. The
  // target records the raised size, not the one asked for.
  target.width = std::max(width, 1u);
  target.height = std::max(height, 1u);
  target.usage = usage;
  target.texture = device.create_texture({.label = "depth",
                                          .size = {target.width, target.height, 1},
                                          .mip_level_count = 1,
                                          .sample_count = 1,
                                          .dimension = gpu::TextureDimension::D2,
                                          .format = gpu::TextureFormat::Depth32Float,
                                          .usage = usage});
  target.view = device.create_view(target.texture);
  return target;
}

Renderer Renderer::create(Gpu bundle, uint8_t render_mode, uint32_t width, uint32_t height) {
  Renderer r(std::move(bundle));
  const gpu::Device& device = r.gpu.device;
  using gpu::BindingType;
  using gpu::ShaderStage::FRAGMENT;
  using gpu::ShaderStage::VERTEX;

  // The world layout; the world pipelines built on it come with the world shader.
  r.world_bind_layout = device.create_bind_group_layout(
      {.label = "world-bind-layout",
       .entries = {{.binding = 0, .visibility = VERTEX | FRAGMENT, .type = BindingType::UniformBuffer},
                   {.binding = 1, .visibility = FRAGMENT, .type = BindingType::Texture, .sampler_binding = 2},
                   {.binding = 2, .visibility = FRAGMENT, .type = BindingType::Sampler},
                   {.binding = 3, .visibility = VERTEX | FRAGMENT, .type = BindingType::StorageBuffer},
                   {.binding = 4, .visibility = FRAGMENT, .type = BindingType::StorageBuffer},
                   {.binding = 5, .visibility = FRAGMENT, .type = BindingType::Texture, .sampler_binding = 6},
                   {.binding = 6, .visibility = FRAGMENT, .type = BindingType::Sampler}}});

  // Overlay buffers.
  r.blob_shadow_buffer = vertex_buffer(device, "blob-shadows", uint64_t{kBlobShadowCapacity} * kBlobShadowBytes);
  // Only a starting size: clear_world_meshes comes back to it once prop_capacity has grown past
  // kInitialProps.
  r.prop_buffer = vertex_buffer(device, "props", uint64_t{kInitialProps} * kPropBytes);
  r.selection_buffer = vertex_buffer(device, "selection", uint64_t{kSelectionCapacity} * kLineVertexBytes);
  r.chunk_border_buffer = vertex_buffer(device, "chunk-borders", uint64_t{kChunkBorderCapacity} * kLineVertexBytes);

  r.globals_buffer = device.create_buffer({.label = "globals",
                                           .size = kGlobalsBytes,
                                           .usage = gpu::BufferUsage::UNIFORM | gpu::BufferUsage::COPY_DST});
  // Crisp texels up close, blended mip levels in the distance.
  r.atlas_sampler = device.create_sampler({.label = "atlas",
                                           .address_mode_u = gpu::AddressMode::Repeat,
                                           .address_mode_v = gpu::AddressMode::Repeat,
                                           .address_mode_w = gpu::AddressMode::Repeat,
                                           .mag_filter = gpu::FilterMode::Nearest,
                                           .min_filter = gpu::FilterMode::Linear,
                                           .mipmap_filter = gpu::FilterMode::Linear,
                                           .lod_min_clamp = 0.0f,
                                           .lod_max_clamp = 32.0f,
                                           .anisotropy_clamp = 1});

  r.place_fog.buffer = device.create_buffer({.label = "place-fog",
                                             .size = uint64_t{kFogGridEntries} * 16,
                                             .usage = gpu::BufferUsage::STORAGE | gpu::BufferUsage::COPY_DST});

  r.clouds = Clouds::create(device, r.target_format);

  // A one-tile chequer until the server's textures arrive.
  texture::Atlas placeholder = texture::build_atlas({std::nullopt}, 1);
  // Gives the atlas a real view from the start, since binding 1 of the world bind group needs a
  // texture even before there is one to show.
  r.atlas = upload_atlas(r.gpu, placeholder);

  r.material_tints = {MaterialTint{}};
  r.install_material_tints();

  r.chunk_instance_buffer =
      vertex_buffer(device, "chunk-instances", uint64_t{kInitialChunkInstances} * kInstanceBytes);

  r.render_mode = render_mode;
  r.build_world_pipelines();
  r.build_figure_and_effect_passes();

  r.depth = create_depth_target(device, width, height, gpu::TextureUsage::RENDER_ATTACHMENT);
  r.quad_indices = QuadIndexBuffer::create(device, r.gpu.queue, kInitialQuads);

  // The size as given, zero included, which may differ from the raised size held by the depth
  // target.
  r.surface_width = width;
  r.surface_height = height;
  r.render_mode = render_mode;
  return r;
}

// A bind group keeps the very buffers and views it was made with. New bytes written into the same
// buffer show through it, but a new atlas, tint buffer or cloud shade view does not until this
// runs. The binding numbers and kinds must match world_bind_layout in create.
void Renderer::rebuild_world_bind_group() {
  world_bind_group = gpu.device.create_bind_group(
      "world", world_bind_layout,
      {{.binding = 0, .buffer = globals_buffer},
       {.binding = 1, .texture_view = atlas.view},
       {.binding = 2, .sampler = atlas_sampler},
       {.binding = 3, .buffer = material_tint_buffer},
       {.binding = 4, .buffer = place_fog.buffer},
       {.binding = 5, .texture_view = clouds.shade_view},
       {.binding = 6, .sampler = clouds.shade_sampler}});
}

void Renderer::drop_chunk_mesh(ChunkPos pos) {
  // The cell lists go even when the chunk has no mesh, so they are erased before the early return.
  model_cells.erase(pos);
  flicker_cells.erase(pos);
  auto it = chunk_meshes.find(pos);
  if (it == chunk_meshes.end()) return;
  // Moved out first because erasing the entry destroys what it holds; the mesh's buffers then go
  // to the pool for reuse.
  ChunkMesh mesh = std::move(it->second);
  chunk_meshes.erase(it);
  buffer_pool.recycle_mesh(std::move(mesh));
}

void Renderer::set_column_tint(int32_t x, int32_t z, std::array<uint8_t, 3> rgb) {
  auto [it, inserted] = column_colours.try_emplace({x, z}, rgb);
  if (!inserted) {
    // Compared before the overwrite. An unchanged colour leaves the cached corners alone, while a
    // column seen for the first time always clears them.
    bool same = it->second == rgb;
    it->second = rgb;
    if (same) return;
  }
  // Nine entries go, the column's own and its eight neighbours', because corner_tint blends a
  // column into the corners it shares with them. Clearing only its own would leave a seam of old
  // colour along its sides.
  for (int32_t dx = -1; dx <= 1; ++dx) {
    for (int32_t dz = -1; dz <= 1; ++dz) corner_cache.erase({x + dx, z + dz});
  }
}

// The mean of the four columns that meet at the low corner of column (a, b). A byte of 128 is
// neutral, 1.0, and a column without a colour counts as neutral too. One column at 64 among three
// unknown ones gives (0.5 + 3) / 4 = 0.875; the highest possible is 255 / 128, a little under 2.
std::array<float, 3> Renderer::corner_tint(int32_t a, int32_t b) const {
  std::array<float, 3> sum{0, 0, 0};
  for (ColumnKey key : {ColumnKey{a - 1, b - 1}, ColumnKey{a, b - 1}, ColumnKey{a - 1, b}, ColumnKey{a, b}}) {
    auto it = column_colours.find(key);
    for (int c = 0; c < 3; ++c) sum[c] += it == column_colours.end() ? 1.0f : it->second[c] / 128.0f;
  }
  for (float& v : sum) v /= 4.0f;
  return sum;
}

void Renderer::push_box_edges(std::vector<std::array<float, 3>>& out, std::array<float, 3> corner, float edge) {
  auto [x, y, z] = corner;
  // Corners 0 to 3 go round the bottom face and 4 to 7 round the top in the same order. The edge
  // table relies on this: four edges below, four above, then four uprights from k to k + 4. Each
  // box appends 24 vertices, two a line.
  const std::array<float, 3> c[8] = {{x, y, z},        {x + edge, y, z},        {x + edge, y, z + edge},
                                     {x, y, z + edge}, {x, y + edge, z},        {x + edge, y + edge, z},
                                     {x + edge, y + edge, z + edge}, {x, y + edge, z + edge}};
  constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& e : kEdges) {
    out.push_back(c[e[0]]);
    out.push_back(c[e[1]]);
  }
}

void Renderer::write_selection_boxes(std::span<const std::array<float, 3>> cells) {
  // The outline of the cells taken together: an edge between two cells that lie side by side
  // in one face would draw a dark line across that face, so only the edges where the set's
  // surface bends are drawn, each once. The cells of one outline lie whole cells apart.
  constexpr int32_t kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                     {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
  constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  using Offset = std::array<int64_t, 3>;
  std::set<Offset> held;
  auto offset_of = [&](const std::array<float, 3>& cell) {
    Offset o{};
    // Positions become whole steps from the first cell, so set lookups are exact although the
    // floats carry a fraction and rounding error. Cells at 1.3 and 2.3 come out as 0 and 1.
    for (int a = 0; a < 3; ++a) o[a] = std::llround(double{cell[a]} - double{cells[0][a]});
    return o;
  };
  // The whole set must be known before the first edge is judged, because an edge depends on
  // neighbours that may come later in the list.
  for (const auto& cell : cells) held.insert(offset_of(cell));
  std::set<std::pair<Offset, int>> drawn;
  std::vector<std::array<float, 3>> vertices;
  for (const auto& cell : cells) {
    const Offset at = offset_of(cell);
    for (const auto& e : kEdges) {
      Offset start = at;
      int axis = 0;
      for (int a = 0; a < 3; ++a) {
        // An edge is named by its lower end and its axis, so cells that share it arrive at the
        // same key. Edge {2, 3} of a cell at the origin runs from (1, 0, 1) to (0, 0, 1) and
        // becomes start (0, 0, 1), axis 0.
        start[a] += std::min(kCorner[e[0]][a], kCorner[e[1]][a]);
        if (kCorner[e[0]][a] != kCorner[e[1]][a]) axis = a;
      }
      // The four cells that share the edge, around it in the plane across its axis.
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      bool in[2][2];
      int count = 0;
      for (int db = 0; db < 2; ++db) {
        for (int dc = 0; dc < 2; ++dc) {
          Offset around = start;
          // The sharing cells lie at start or one step below it in both directions across the
          // axis. The current cell is one of them, so count is at least 1.
          around[b] += db - 1;
          around[c] += dc - 1;
          in[db][dc] = held.contains(around);
          count += in[db][dc] ? 1 : 0;
        }
      }
      // Two cells side by side make a flat face there; four fill it; a diagonal pair bends it.
      const bool bends = count == 1 || count == 3 || (count == 2 && in[0][0] == in[1][1]);
      // An edge enters drawn only if it bends, and a second visit from a neighbour or a repeated
      // cell is skipped. Two cells side by side lose the four edges round their common face and
      // keep 16, which makes 32 vertices.
      if (!bends || !drawn.insert({start, axis}).second) continue;
      for (int end : e) {
        // Built from the cell's own float position, not the rounded offset, so the outline keeps
        // the fraction the cells came with.
        vertices.push_back({cell[0] + float(kCorner[end][0]), cell[1] + float(kCorner[end][1]),
                            cell[2] + float(kCorner[end][2])});
      }
    }
    // The buffer holds kSelectionCapacity vertices and no more. A cell adds at most 24, so
    // checking after each one bounds the overshoot, and the rest of a larger outline is left out.
    if (vertices.size() >= kSelectionCapacity) {
      vertices.resize(kSelectionCapacity);
      break;
    }
  }
  // With no cells the count falls to zero and the buffer keeps its old bytes.
  selection_count = static_cast<uint32_t>(vertices.size());
  if (!vertices.empty()) gpu.queue.write_buffer(selection_buffer, 0, std::span<const std::array<float, 3>>(vertices));
}

// Goes by instances, not by loaded sets: a model with nothing placed does not count. figure_texels
// relies on this to report an empty area.
bool Renderer::has_figures() const {
  if (figures.builtin.instance_count != 0) return true;
  for (const auto& [id, set] : figures.models) {
    if (set.instance_count != 0) return true;
  }
  return false;
}

void Renderer::clear_world_meshes() {
  model_cells.clear();
  flicker_cells.clear();
  // Unlike drop_chunk_mesh, this destroys the meshes instead of recycling them, and the pool's
  // idle buffers are taken and dropped as well, so their memory is not held for a world that is
  // gone.
  chunk_meshes.clear();
  (void)buffer_pool.take_idle();
  leaving_.clear();
  farthest_.clear();
  farthest_stale_ = true;
  turned_away_.clear();
  prop_count = 0;
  // Buffers still at their first size are kept. A grown one is replaced without copying, which
  // loses nothing because the count is already zero.
  if (prop_capacity > kInitialProps) {
    prop_capacity = kInitialProps;
    prop_buffer = vertex_buffer(gpu.device, "props", uint64_t{kInitialProps} * kPropBytes);
  }
  if (chunk_instance_capacity > kInitialChunkInstances) {
    chunk_instance_capacity = kInitialChunkInstances;
    chunk_instance_buffer = vertex_buffer(gpu.device, "chunk-instances", uint64_t{kInitialChunkInstances} * kInstanceBytes);
  }
  if (quad_indices.quad_capacity > kInitialQuads) quad_indices = QuadIndexBuffer::create(gpu.device, gpu.queue, kInitialQuads);
  SkinnedFigures::shrink_buffers(figures.builtin, gpu);
  clouds.forget_deck(gpu.device);
  // One row a material slot the server named.
  fluid_opacities.clear();
  rebuild_material_tints(std::span<const MaterialRecord>{});
  // Marked dirty only if there were columns to remove, so clearing an already empty fog asks for
  // no new upload.
  if (!place_fog.columns.empty()) {
    place_fog.columns.clear();
    place_fog.dirty = true;
  }
  // These two go together: cached corners are blended from the column colours and would otherwise
  // carry the old tints into the next world.
  column_colours.clear();
  corner_cache.clear();
}

void Renderer::forget_particle_pictures() {
  particles.pictures.clear();
  particles.runs.clear();
  particles.count = 0;
}

// Drops the models, their figure lists and skins together, and leaves the built-in set and its
// instances in place.
void Renderer::forget_session_figures() {
  figures.models.clear();
  figures.figures.clear();
  figures.skins.clear();
}

void Renderer::set_clouds(std::optional<wire::CloudDeckSpec> deck, const CloudWeather& weather,
                          std::shared_ptr<const CloudMap> map, uint8_t quality, float seconds) {
  clouds.deck = std::move(deck);
  clouds.weather = weather;
  clouds.quality = quality;
  // The cloud clock only moves forward. A NaN added once would stay in the sum for good, so steps
  // that are not finite or not positive are ignored.
  if (std::isfinite(seconds) && seconds > 0) clouds.seconds += seconds;
  clouds.upload_weather(gpu.queue, std::move(map));
}

void Renderer::reset_stars(uint64_t seed) {
  clouds.seed = seed;
  clouds.reset_stars(gpu.queue, seed);
}

// Whole 64-bit coordinates stay exact far from the origin, where a float starts to skip integers
// past 2^24.
void Renderer::upload_stars(std::array<int64_t, 3> world_position) { clouds.upload_stars(gpu.queue, world_position); }

}  // namespace varnok::client::render
