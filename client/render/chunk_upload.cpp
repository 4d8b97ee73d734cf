// A meshed chunk (or horizon tile) into GPU buffers: vertex buffers come from the pool and go
// back to it, so remeshing an edited chunk makes no new buffer, and every mesh draws with the
// one shared index buffer, which grows by powers of two when a mesh needs more quads.
#include <algorithm>
#include <bit>
#include <limits>

#include "client/render/renderer.h"

namespace varnok::client::render {

namespace {

constexpr float kQuarterTurn = 0.7853982f;       // pi / 4
constexpr float kThreeQuarterTurn = 2.3561945f;  // 3 pi / 4
constexpr uint8_t kCrossedRun = 1;

// Six indices a quad of four vertices; 0 when that does not fit 32 bits, so the part is not
// drawn rather than drawn wrongly.
uint32_t index_count(uint64_t vertices) {
  const uint64_t indices = vertices / 4 * 6;
  return indices > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(indices);
}

template <typename T>
void replace_list(std::map<ChunkPos, std::vector<T>>& map, ChunkPos pos, const std::vector<T>& list) {
  if (list.empty()) {
    map.erase(pos);
  } else {
    map.insert_or_assign(pos, list);
  }
}

// The quads grouped by direction (axis x 2 + positive), each group nearest first as seen from
// the side its faces look to: a face toward +axis is seen only from beyond its plane, so there
// the higher layers come first, toward -axis the lower. Drawn in that order a chunk's faces of
// one direction cover those behind them before these are shaded. Quads of one layer keep their
// order. `starts` gets where each group begins and, last, the total.
std::vector<mesher::Quad> by_direction(std::span<const mesher::Quad> quads, std::array<uint32_t, 7>& starts) {
  auto group = [](const mesher::Quad& q) { return std::min<uint32_t>(q.axis, 2) * 2 + (q.positive ? 1 : 0); };
  std::array<uint32_t, 7> next{};
  for (const mesher::Quad& q : quads) next[group(q) + 1] += 1;
  for (size_t d = 1; d < next.size(); ++d) next[d] += next[d - 1];
  starts = next;
  std::vector<mesher::Quad> out(quads.size());
  for (const mesher::Quad& q : quads) out[next[group(q)]++] = q;
  for (uint32_t d = 0; d < 6; ++d) {
    const auto first = out.begin() + starts[d];
    const auto last = out.begin() + starts[d + 1];
    if ((d & 1) != 0) {
      std::stable_sort(first, last, [](const mesher::Quad& a, const mesher::Quad& b) { return a.layer > b.layer; });
    } else {
      std::stable_sort(first, last, [](const mesher::Quad& a, const mesher::Quad& b) { return a.layer < b.layer; });
    }
  }
  return out;
}

}  // namespace

std::vector<SpriteIn> sprite_instances(ChunkPos pos, std::span<const mesher::SpriteRun> runs) {
  std::vector<SpriteIn> out;
  out.reserve(runs.size() * 2);
  const std::array<float, 3> chunk_origin{static_cast<float>(pos.x) * 16.0f, static_cast<float>(pos.y) * 16.0f,
                                          static_cast<float>(pos.z) * 16.0f};
  for (const mesher::SpriteRun& run : runs) {
    SpriteIn card;
    card.anchor = {(run.x + 0.5f) / 3.0f, run.y / 3.0f, (run.z + 0.5f) / 3.0f, run.height / 3.0f};
    for (int a = 0; a < 3; ++a) card.world[a] = card.anchor[a] + chunk_origin[a];
    card.packed = uint32_t{run.material} | uint32_t{run.light} << 16;
    if (run.kind == kCrossedRun) {
      card.flags = 1;
      card.world[3] = kQuarterTurn;
      out.push_back(card);
      card.world[3] = kThreeQuarterTurn;
      out.push_back(card);
    } else {
      out.push_back(card);
    }
  }
  return out;
}

void Renderer::upload_chunk_mesh(ChunkPos pos, const mesher::ChunkMeshData& data) {
  replace_list(model_cells, pos, data.model_blocks);
  replace_list(flicker_cells, pos, data.flicker_blocks);

  // The old mesh's buffers go back first, so that the new one can have them.
  if (auto old = chunk_meshes.find(pos); old != chunk_meshes.end()) {
    ChunkMesh mesh = std::move(old->second);
    chunk_meshes.erase(old);
    buffer_pool.recycle_mesh(std::move(mesh));
  }
  if (data.opaque.empty() && data.fluid.empty() && data.transparent.empty() && data.cutout.empty() &&
      data.sprites.empty()) {
    return;
  }
  // Charged before anything is packed, on the most the parts can take.
  if (!make_room(pos, mesh_cost(data))) {
    turn_away(pos);
    return;
  }

  std::array<uint32_t, 7> main_faces{};
  const std::vector<mesher::ChunkVertex> main = mesher::pack_quad_vertices(by_direction(data.opaque, main_faces));
  std::vector<mesher::ChunkVertex> transparent, cutout;
  if (!data.transparent.empty()) transparent = mesher::pack_quad_vertices(data.transparent);
  std::array<uint32_t, 7> cutout_faces{};
  if (!data.cutout.empty()) cutout = mesher::pack_quad_vertices(by_direction(data.cutout, cutout_faces));

  const uint64_t most_vertices = std::max({main.size(), data.fluid.size(), transparent.size(), cutout.size()});
  if (most_vertices / 4 > quad_indices.quad_capacity) {
    const uint64_t quads = std::max<uint64_t>(kInitialQuads, std::bit_ceil(most_vertices / 4));
    // The old buffer is released when the last draw naming it is gone.
    quad_indices = QuadIndexBuffer::create(gpu.device, gpu.queue,
                                           static_cast<uint32_t>(std::min<uint64_t>(quads, uint64_t{1} << 31)));
  }

  ChunkMesh mesh;
  auto upload = [&](const auto& vertices, uint64_t stride) {
    gpu::Buffer buffer = buffer_pool.take(gpu.device, stride * vertices.size());
    if (!vertices.empty()) gpu.queue.write_buffer(buffer, 0, std::span(vertices));
    mesh.bytes_written += stride * vertices.size();
    return buffer;
  };
  mesh.main = upload(main, sizeof(mesher::ChunkVertex));
  mesh.main_index_count = index_count(main.size());
  mesh.main_faces = main_faces;
  if (!data.fluid.empty()) {
    mesh.fluid = upload(data.fluid, sizeof(mesher::FluidVertex));
    mesh.fluid_index_count = index_count(data.fluid.size());
  }
  if (!transparent.empty()) {
    mesh.transparent = upload(transparent, sizeof(mesher::ChunkVertex));
    mesh.transparent_index_count = index_count(transparent.size());
  }
  if (!cutout.empty()) {
    mesh.cutout = upload(cutout, sizeof(mesher::ChunkVertex));
    mesh.cutout_index_count = index_count(cutout.size());
    mesh.cutout_faces = cutout_faces;
  }
  if (!data.sprites.empty()) {
    const std::vector<SpriteIn> cards = sprite_instances(pos, data.sprites);
    mesh.sprites = upload(cards, sizeof(SpriteIn));
    mesh.sprite_count = cards.size() > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(cards.size());
  }
  mesh.open_sky = data.open_sky;
  mesh.upload = ++mesh_uploads;
  chunk_meshes.insert_or_assign(pos, std::move(mesh));
  note_mesh(pos, mesh_uploads);
}

}  // namespace varnok::client::render
