#include "client/app/world.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace varnok::client {

namespace {

constexpr uint32_t kFullMask = 0x7FFFFFF;
// A map node and two set nodes, each with its key and tree links.
constexpr uint64_t kTileEntryBytes = 3 * 48;

}  // namespace

ChunkPos shift_chunk(ChunkPos p, ChunkPos by) {
  auto add = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  };
  return {add(p.x, by.x), add(p.y, by.y), add(p.z, by.z)};
}

std::array<ChunkPos, 6> face_neighbours(ChunkPos pos) {
  std::array<ChunkPos, 6> out;
  for (size_t i = 0; i < 6; ++i) out[i] = shift_chunk(pos, kFaceSteps[i]);
  return out;
}

void ClientWorld::mark(ChunkPos pos) {
  if (editing_) {
    remesh_now.insert(pos);
  } else {
    remesh.insert(pos);
  }
}

void ClientWorld::mark_if_held(ChunkPos pos) {
  if (holds(pos)) mark(pos);
}

void ClientWorld::mark_neighbours_dirty(ChunkPos pos) {
  for (ChunkPos n : face_neighbours(pos)) mark_if_held(n);
}

void ClientWorld::mark_edge_neighbours(ChunkPos pos, std::array<int32_t, 3> local, int32_t extent) {
  for (size_t axis = 0; axis < 3; ++axis) {
    if (local[axis] == 0) mark_if_held(shift_chunk(pos, kFaceSteps[2 * axis]));
    if (local[axis] == extent - 1) mark_if_held(shift_chunk(pos, kFaceSteps[2 * axis + 1]));
  }
}

uint64_t horizon_tile_bytes(const HorizonTile& tile) { return net::summary_bytes(tile) + kTileEntryBytes; }

ClientWorld::~ClientWorld() {
  chunks.clear();
  horizon.tiles.clear();
  light.clear();
  fluid.clear();
}

void ClientWorld::charge_to(std::shared_ptr<net::ContentTotal> session_total) {
  total = std::move(session_total);
  std::pmr::memory_resource* memory = total ? total->memory() : std::pmr::get_default_resource();
  ChunkStore moved_chunks(memory);
  for (auto& [pos, chunk] : chunks) moved_chunks.emplace(pos, std::move(chunk));
  TileStore moved_tiles(memory);
  for (auto& [pos, tile] : horizon.tiles) moved_tiles.emplace(pos, std::move(tile));
  LightMap moved_light(memory);
  for (auto& [pos, layer] : light) moved_light.emplace(pos, std::move(layer));
  FluidMap moved_fluid(memory);
  for (auto& [pos, layer] : fluid) moved_fluid.emplace(pos, std::move(layer));
  chunks.clear();
  horizon.tiles.clear();
  light.clear();
  fluid.clear();
  // A map keeps the resource it was made with through every assignment: it
  // is made again on the new one.
  std::destroy_at(&chunks);
  std::construct_at(&chunks, std::move(moved_chunks));
  std::destroy_at(&horizon.tiles);
  std::construct_at(&horizon.tiles, std::move(moved_tiles));
  std::destroy_at(&light);
  std::construct_at(&light, std::move(moved_light));
  std::destroy_at(&fluid);
  std::construct_at(&fluid, std::move(moved_fluid));
}

void ClientWorld::drop_chunk(ChunkStore::iterator it) {
  const ChunkPos pos = it->first;
  chunks.erase(it);
  light.erase(pos);
  remesh.erase(pos);
  remesh_now.erase(pos);
  mark_neighbours_dirty(pos);
}

bool ClientWorld::keep_if_fits(uint64_t before, ChunkPos pos) {
  if (!total) return true;
  auto it = chunks.find(pos);
  // The write has allocated already: what the resource holds now is the
  // answer. Only a chunk that grew is dropped for it (an outside meter may
  // take the total past its limit on its own).
  if (net::chunk_bytes(it->second) <= before || !total->over_bulk()) return true;
  drop_chunk(it);
  return false;
}

bool ClientWorld::insert_chunk(Chunk chunk) {
  const ChunkPos pos = chunk.pos();
  auto tile = horizon.tiles.find(pos);
  auto held = chunks.find(pos);
  if (total) {
    // Room is asked for before the copy onto the resource is made; the copy
    // is then counted as it is.
    const uint64_t freed = (held == chunks.end() ? 0 : net::chunk_bytes(held->second)) +
                           (tile == horizon.tiles.end() ? 0 : horizon_tile_bytes(tile->second));
    const uint64_t after = net::chunk_bytes(chunk);
    if (after > freed && !total->fits_bulk(after - freed)) return false;
  }
  // The chunk takes over from a far tile: the horizon mesher finds no tile
  // there and leaves the position to the chunk mesh.
  if (tile != horizon.tiles.end()) {
    horizon.tiles.erase(tile);
    horizon.dirty.insert(pos);
  }
  if (held != chunks.end()) {
    // Made on the store's resource first: assigned from another resource,
    // the held chunk would keep its buffers at their old size.
    held->second = Chunk(std::move(chunk), chunks.get_allocator());
  } else {
    held = chunks.emplace(pos, std::move(chunk)).first;
  }
  mark(pos);
  mark_neighbours_dirty(pos);
  if (total && total->over_bulk()) {
    // Kept as it is, the chunk took more than it asked room for.
    drop_chunk(held);
    return false;
  }
  return true;
}

bool ClientWorld::set_light(ChunkPos pos, LightLayer layer) {
  auto held = light.find(pos);
  // The layer's bytes are counted where they are allocated; this only asks
  // for the room first.
  const uint64_t before = held == light.end() ? 0 : net::light_bytes(held->second);
  const uint64_t after = net::light_bytes(layer);
  const bool fits = !total || after <= before || total->fits_bulk(after - before);
  if (fits) {
    light.insert_or_assign(pos, std::move(layer));
  } else if (held != light.end()) {
    light.erase(held);
  }
  mark(pos);
  mark_neighbours_dirty(pos);
  return fits;
}

bool ClientWorld::set_fluid(ChunkPos pos, FluidLayer layer) {
  auto held = fluid.find(pos);
  const uint64_t before = held == fluid.end() ? 0 : net::fluid_bytes(held->second);
  const uint64_t after = layer.is_dry() ? 0 : net::fluid_bytes(layer);
  const bool fits = !total || after <= before || total->fits_bulk(after - before);
  if (layer.is_dry() || !fits) {
    if (held != fluid.end()) fluid.erase(held);
  } else {
    fluid.insert_or_assign(pos, std::move(layer));
  }
  mark(pos);
  mark_neighbours_dirty(pos);
  return fits;
}

bool ClientWorld::set_horizon_tile(ChunkPos pos, HorizonTile tile) {
  auto held = chunks.find(pos);
  if (total) {
    auto before = horizon.tiles.find(pos);
    const uint64_t tile_before = before == horizon.tiles.end() ? 0 : horizon_tile_bytes(before->second);
    const uint64_t freed = tile_before + (held == chunks.end() ? 0 : net::chunk_bytes(held->second));
    const uint64_t after = horizon_tile_bytes(tile);
    if (after > freed && !total->fits_bulk(after - freed)) return false;
  }
  if (held != chunks.end()) drop_chunk(held);
  auto kept = horizon.tiles.find(pos);
  if (kept != horizon.tiles.end()) {
    // As for a chunk sent again: a coarser tile must not keep the finer one's samples.
    kept->second = HorizonTile(std::move(tile), horizon.tiles.get_allocator());
  } else {
    kept = horizon.tiles.emplace(pos, std::move(tile)).first;
  }
  if (total && total->over_bulk()) {
    // Kept as it is, the tile took more than it asked room for.
    horizon.tiles.erase(kept);
    horizon.dirty.insert(pos);
    return false;
  }
  horizon.dirty.insert(pos);
  // A tile's border faces depend on the tiles beside it.
  for (ChunkPos n : face_neighbours(pos)) {
    if (horizon.tiles.contains(n)) horizon.dirty.insert(n);
  }
  return true;
}

bool ClientWorld::drop_horizon_tile(ChunkPos pos) {
  auto it = horizon.tiles.find(pos);
  if (it == horizon.tiles.end()) return false;
  horizon.tiles.erase(it);
  return true;
}

bool ClientWorld::unload_chunk(ChunkPos pos) {
  auto held = chunks.find(pos);
  const bool held_chunk = held != chunks.end();
  if (held_chunk) chunks.erase(held);
  const bool held_tile = drop_horizon_tile(pos);
  horizon.dirty.insert(pos);
  light.erase(pos);
  fluid.erase(pos);
  // A stale urgent entry is dropped when that set is drained.
  remesh.erase(pos);
  if (!held_chunk && !held_tile) return false;
  mark_neighbours_dirty(pos);
  return true;
}

bool ClientWorld::apply_block_change(const wire::BlockChange& change) {
  editing_ = true;
  bool applied = false;
  if (const auto* cell = std::get_if<wire::BlockChange::Cell>(&change.value)) {
    const ChunkPos pos = chunk_of(cell->pos);
    auto it = chunks.find(pos);
    const uint64_t before = it == chunks.end() ? 0 : net::chunk_bytes(it->second);
    if (it != chunks.end() && it->second.set_cell(cell->pos, cell->material).ok()) {
      if (!keep_if_fits(before, pos)) {
        editing_ = false;
        return false;
      }
      remesh_now.insert(pos);
      const std::array<int32_t, 3> local{floor_mod(cell->pos.x, kChunkCells), floor_mod(cell->pos.y, kChunkCells),
                                         floor_mod(cell->pos.z, kChunkCells)};
      mark_edge_neighbours(pos, local, kChunkCells);
      applied = true;
    }
  } else if (const auto* block = std::get_if<wire::BlockChange::Block>(&change.value)) {
    applied = set_block(block->pos, BlockState::uniform(block->material));
  } else if (const auto* part = std::get_if<wire::BlockChange::Partial>(&change.value)) {
    const BlockState state = (part->mask & kFullMask) == kFullMask
                                 ? BlockState::uniform(part->material)
                                 : BlockState::partial(part->material, part->mask & kFullMask);
    applied = set_block(part->pos, state);
  }
  editing_ = false;
  return applied;
}

ChunkPos ClientWorld::chunk_of_change(const wire::BlockChange& change) {
  if (const auto* cell = std::get_if<wire::BlockChange::Cell>(&change.value)) return chunk_of(cell->pos);
  if (const auto* block = std::get_if<wire::BlockChange::Block>(&change.value)) return chunk_of(block->pos);
  return chunk_of(std::get<wire::BlockChange::Partial>(change.value).pos);
}

bool ClientWorld::set_block(BlockPos block, const BlockState& state) {
  const ChunkPos pos = chunk_of(block);
  auto it = chunks.find(pos);
  if (it == chunks.end()) return false;
  const LocalBlockPos local = local_block_of(block);
  const uint64_t before = net::chunk_bytes(it->second);
  it->second.set_block(local, state);
  if (!keep_if_fits(before, pos)) return false;
  mark(pos);
  mark_edge_neighbours(pos, {local.x, local.y, local.z}, kChunkBlocks);
  return true;
}

void ClientWorld::clear() {
  chunks.clear();
  remesh.clear();
  remesh_now.clear();
  light.clear();
  horizon.tiles.clear();
  horizon.dirty.clear();
}

void ClientWorld::set_fluid_table(std::span<const FluidTableEntry> entries) {
  fluid_material.fill(0);
  fluid_colour.fill({1.0f, 1.0f, 1.0f});
  fluid_opacity.fill(0.72f);
  for (const FluidTableEntry& e : entries) {
    if (e.index > 15) continue;
    fluid_material[e.index] = e.material;
    fluid_colour[e.index] = {e.colour[0] / 255.0f, e.colour[1] / 255.0f, e.colour[2] / 255.0f};
    fluid_opacity[e.index] = e.opacity;
  }
  // Fluid surfaces draw with the table's materials.
  if (!fluid.empty()) {
    for (const auto& [pos, chunk] : chunks) remesh.insert(remesh.end(), pos);
  }
}

DirtyChunks ClientWorld::dirty_chunks(ChunkPos centre, unsigned budget) {
  DirtyChunks out;
  std::set<ChunkPos> urgent;
  urgent.swap(remesh_now);
  for (ChunkPos pos : urgent) {
    if (!holds(pos)) continue;
    out.positions.push_back(pos);
    remesh.erase(pos);
  }
  out.urgent_count = out.positions.size();
  if (budget == 0 || remesh.empty()) return out;

  // The `budget` nearest held positions by (d, x, y, z), kept in a max-heap
  // while walking the set once; the rest stay where they are.
  struct Keyed {
    // Squares of differences up to 2^32 overflow 64 bits when summed.
    __int128 d;
    ChunkPos pos;
    bool operator<(const Keyed& o) const {
      if (d != o.d) return d < o.d;
      return pos < o.pos;
    }
  };
  auto distance = [&](ChunkPos p) {
    const __int128 dx = int64_t{centre.x} - p.x;
    const __int128 dy = int64_t{centre.y} - p.y;
    const __int128 dz = int64_t{centre.z} - p.z;
    return dx * dx + dy * dy + dz * dz;
  };
  std::vector<Keyed> nearest;
  nearest.reserve(std::min<size_t>(budget, remesh.size()));
  for (auto it = remesh.begin(); it != remesh.end();) {
    if (!holds(*it)) {
      it = remesh.erase(it);
      continue;
    }
    const Keyed k{distance(*it), *it};
    if (nearest.size() < budget) {
      nearest.push_back(k);
      std::push_heap(nearest.begin(), nearest.end());
    } else if (k < nearest.front()) {
      std::pop_heap(nearest.begin(), nearest.end());
      nearest.back() = k;
      std::push_heap(nearest.begin(), nearest.end());
    }
    ++it;
  }
  std::sort_heap(nearest.begin(), nearest.end());
  for (const Keyed& k : nearest) {
    remesh.erase(k.pos);
    out.positions.push_back(k.pos);
  }
  return out;
}

NeighbourChunks ClientWorld::neighbour_chunks(ChunkPos pos) const {
  NeighbourChunks out;
  const auto around = face_neighbours(pos);
  for (size_t i = 0; i < 6; ++i) {
    auto it = chunks.find(around[i]);
    if (it != chunks.end()) {
      out.chunks[i] = &it->second;
    } else {
      out.is_tile[i] = horizon.tiles.contains(around[i]);
    }
  }
  return out;
}

uint8_t ClientWorld::chunk_state(ChunkPos pos) const {
  if (!light.contains(pos)) return open_sky::kAll;
  uint8_t bits = 0;
  const auto around = face_neighbours(pos);
  for (size_t i = 0; i < 6; ++i) {
    if (!light.contains(around[i])) bits |= static_cast<uint8_t>(1u << i);
  }
  return bits;
}

bool FluidView::fluid_near() const {
  if (world_.fluid.empty()) return false;
  auto wet = [&](ChunkPos p) {
    auto it = world_.fluid.find(p);
    return it != world_.fluid.end() && !it->second.is_dry();
  };
  if (wet(pos_)) return true;
  for (ChunkPos n : face_neighbours(pos_)) {
    if (wet(n)) return true;
  }
  return false;
}

std::optional<FluidCell> FluidView::cell(int32_t x, int32_t y, int32_t z) const {
  const BlockPos here = world_block(pos_, {x, y, z});
  auto word_at = [&](BlockPos b) -> std::optional<FluidWord> {
    auto it = world_.fluid.find(chunk_of(b));
    if (it == world_.fluid.end()) return std::nullopt;
    return it->second.at(block_index(local_block_of(b)));
  };
  const std::optional<FluidWord> word = word_at(here);
  if (!word) return std::nullopt;
  const uint16_t amount = word->amount();
  const uint16_t id = word->fluid();
  if (amount == 0 || id == 0 || id > 15 || world_.fluid_material[id] == 0) return std::nullopt;
  // A block with fluid above it is full to its top.
  const BlockPos up{here.x, static_cast<int32_t>(static_cast<uint32_t>(here.y) + 1u), here.z};
  const std::optional<FluidWord> above = word_at(up);
  const bool covered = above && above->amount() != 0 && above->fluid() != 0;
  return FluidCell{world_.fluid_material[id], static_cast<uint8_t>(covered ? 27 : amount)};
}

}  // namespace varnok::client
