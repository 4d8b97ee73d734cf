// The session's copy of the world the server has sent: held chunks with their
// light and fluid layers, the far-terrain tiles of the horizon, the fluid
// table, and the two sets of chunks waiting to be meshed again.
//
// Every map and set is ordered by ChunkPos (x, then y, then z, as signed
// integers), and every walk below goes in that order. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "client/net/content_total.h"
#include "core/cells.h"
#include "core/chunk.h"
#include "core/fluid.h"
#include "core/light_layer.h"
#include "core/lod.h"
#include "core/phys/voxel_world.h"
#include "core/pos.h"
#include "core/wire/content_tables.h"
#include "core/wire/records.h"

namespace varnok::client {

// A far chunk as the server summarised it; the horizon mesher draws it.
using HorizonTile = ChunkSummary;
// What a tile asks room for before it is held: its samples, and its entries
// in the tile map and the dirty and parked sets.
uint64_t horizon_tile_bytes(const HorizonTile& tile);
// The tiles as the world holds them, on the session total's memory resource
// once there is one, as chunks are.
using TileStore = std::pmr::map<ChunkPos, HorizonTile>;
// One fluid of the server's fluid table.
using FluidTableEntry = wire::FluidEntry;

struct Horizon {
  TileStore tiles;
  // Tiles whose mesh must be built again or dropped.
  std::set<ChunkPos> dirty;

  // Removes and returns up to n dirty positions, the smallest first.
  std::vector<ChunkPos> take_dirty(std::size_t n);
  // Whether the tile and its six face neighbours are all held and none has an
  // air sample: then nothing of it can be seen.
  bool is_buried(ChunkPos pos) const;
};

// Which vertices of a chunk mesh fog as under the open sky: bit i for the
// boundary of face i (-x, +x, -y, +y, -z, +z) whose neighbour's light is
// missing, or kAll for every vertex.
namespace open_sky {
inline constexpr uint8_t kAll = 64;
}

// The six face neighbours of a chunk, in face order -x, +x, -y, +y, -z, +z;
// face i is 2 * axis + (1 on the positive side).
inline constexpr std::array<ChunkPos, 6> kFaceSteps{
    ChunkPos{-1, 0, 0}, ChunkPos{1, 0, 0}, ChunkPos{0, -1, 0}, ChunkPos{0, 1, 0}, ChunkPos{0, 0, -1}, ChunkPos{0, 0, 1},
};
std::array<ChunkPos, 6> face_neighbours(ChunkPos pos);
// p + by, wrapping at the ends of the integer range like all chunk arithmetic.
ChunkPos shift_chunk(ChunkPos p, ChunkPos by);

struct DirtyChunks {
  std::vector<ChunkPos> positions;
  // The leading positions that were urgent (changed by an edit).
  std::size_t urgent_count = 0;
};

struct NeighbourChunks {
  // In face order; null where the neighbour is not held.
  std::array<const Chunk*, 6> chunks{};
  // Set where the neighbour is not held but is a horizon tile.
  std::array<bool, 6> is_tile{};
};

// The chunks and layers as the world holds them: nodes and everything a chunk
// or layer keeps alike come from the map's memory resource, the session
// total's once one is given.
using ChunkStore = std::pmr::map<ChunkPos, Chunk>;
using LightMap = std::pmr::map<ChunkPos, LightLayer>;
using FluidMap = std::pmr::map<ChunkPos, FluidLayer>;

class ClientWorld {
 public:
  ClientWorld() = default;
  ClientWorld(const ClientWorld&) = default;
  ClientWorld& operator=(const ClientWorld&) = default;
  ClientWorld(ClientWorld&&) = default;
  ClientWorld& operator=(ClientWorld&&) = default;
  // The chunks, tiles and layers go back to the total's resource before the total can go.
  ~ClientWorld();

  ChunkStore chunks;
  // Chunks to mesh again within the frame's budget.
  std::set<ChunkPos> remesh;
  // Chunks to mesh again in the coming frame, whatever it costs.
  std::set<ChunkPos> remesh_now;
  LightMap light;
  // Only layers that hold some fluid.
  FluidMap fluid;
  // By fluid id: the material it draws with (0: not drawn), the colour and
  // opacity seen from inside it.
  std::array<MaterialId, 16> fluid_material{};
  std::array<std::array<float, 3>, 16> fluid_colour{};
  std::array<float, 16> fluid_opacity{};
  Horizon horizon;

  bool holds(ChunkPos pos) const { return chunks.contains(pos); }
  // The materials fluids draw with, in fluid id order, without the 0s.
  std::vector<MaterialId> fluid_material_list() const;

  // What the session's total is, when it has one: chunks, tiles and layers
  // are counted at its memory resource and only ask it for room.
  std::shared_ptr<net::ContentTotal> total;
  // Sets the total and moves the chunks, tiles and layers onto its memory
  // resource, where every byte they keep is counted without being charged one
  // by one.
  void charge_to(std::shared_ptr<net::ContentTotal> session_total);

  // Payloads from the server. Each marks the chunks whose meshes they change.
  // False, keeping nothing, when the chunk does not fit the total.
  bool insert_chunk(Chunk chunk);
  // The chunk need not be held. False when the layer does not fit the total:
  // then no layer is kept there (the one held before is out of date).
  bool set_light(ChunkPos pos, LightLayer layer);
  // A dry layer removes the entry. False as for light.
  bool set_fluid(ChunkPos pos, FluidLayer layer);
  // Replaces a held chunk there (and its light; its fluid stays). False,
  // changing nothing, when the tile does not fit the total.
  bool set_horizon_tile(ChunkPos pos, HorizonTile tile);
  // Drops the tile there; false when none was held.
  bool drop_horizon_tile(ChunkPos pos);
  // True when a chunk or a tile was there; the caller drops its mesh.
  bool unload_chunk(ChunkPos pos);
  // An edit: everything it marks is urgent. False when its chunk is not held
  // or the chunk refused the write. A chunk that an edit grows past the total
  // is dropped (it no longer matches the server's): the caller finds it gone
  // and drops its mesh.
  bool apply_block_change(const wire::BlockChange& change);
  // The chunk an edit falls in.
  static ChunkPos chunk_of_change(const wire::BlockChange& change);
  // Stores a block state at a world block; false when its chunk is not held.
  bool set_block(BlockPos block, const BlockState& state);
  // Drops chunks, light, tiles and both remesh sets; fluid layers and the
  // fluid table stay. The caller drops the meshes first.
  void clear();
  void set_fluid_table(std::span<const FluidTableEntry> entries);

  // Marks each held face neighbour.
  void mark_neighbours_dirty(ChunkPos pos);
  // Marks the held neighbours across the faces `local` touches, where
  // `extent` is the chunk's size in the unit of `local` (16 blocks, 48 cells).
  void mark_edge_neighbours(ChunkPos pos, std::array<int32_t, 3> local, int32_t extent);

  // Drains the remesh sets: every held urgent position, then up to `budget`
  // of the others, nearest to `centre` first (ties in x, y, z order). The
  // rest stay in `remesh`; positions no longer held are dropped.
  DirtyChunks dirty_chunks(ChunkPos centre, unsigned budget);
  NeighbourChunks neighbour_chunks(ChunkPos pos) const;
  // The open-sky bits of the mesh built for pos: kAll while its own light is
  // missing, else the faces whose neighbour's light is missing.
  uint8_t chunk_state(ChunkPos pos) const;

 private:
  void mark(ChunkPos pos);
  void mark_if_held(ChunkPos pos);
  // After a write to a held chunk that was `before` bytes: a chunk grown past
  // the total is dropped, and false is the answer.
  bool keep_if_fits(uint64_t before, ChunkPos pos);
  void drop_chunk(ChunkStore::iterator it);

  // Set while an edit is applied, so that its marks are urgent.
  bool editing_ = false;
};

// The held chunks as the voxel queries of prediction and aiming read them.
class HeldChunks final : public ChunkMap {
 public:
  explicit HeldChunks(const ChunkStore& chunks) : chunks_(chunks) {}
  const Chunk* find_chunk(ChunkPos pos) const override {
    auto it = chunks_.find(pos);
    return it == chunks_.end() ? nullptr : &it->second;
  }

 private:
  const ChunkStore& chunks_;
};

// The held fluid layers as the fluid queries of prediction read them.
class HeldFluid final : public FluidLayers {
 public:
  explicit HeldFluid(const FluidMap& layers) : layers_(layers) {}
  const FluidLayer* find_layer(ChunkPos pos) const override {
    auto it = layers_.find(pos);
    return it == layers_.end() ? nullptr : &it->second;
  }

 private:
  const FluidMap& layers_;
};

// What meshing sees of a block's fluid.
struct FluidCell {
  MaterialId material = 0;
  // 1..27, or 27 when the block above holds fluid too.
  uint8_t level = 0;
  friend bool operator==(const FluidCell&, const FluidCell&) = default;
};

// The fluid around one chunk; block coordinates are relative to that chunk
// (-1 and 16 reach into the neighbours). Must not outlive a change to the
// world it looks at.
class FluidView {
 public:
  FluidView(const ClientWorld& world, ChunkPos pos) : world_(world), pos_(pos) {}

  // Whether the chunk or a face neighbour holds any fluid.
  bool fluid_near() const;
  // None where the block holds no fluid that draws.
  std::optional<FluidCell> cell(int32_t x, int32_t y, int32_t z) const;

 private:
  const ClientWorld& world_;
  ChunkPos pos_;
};

}  // namespace varnok::client
