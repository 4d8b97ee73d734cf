// The read-only view of one domain's chunks that bodies, rays, submersion and
// walkers query, in cells relative to a base chunk. A chunk the view does not
// hold is solid to bodies and rays, closed to walkers and dry to fluid queries;
// the view remembers meeting it (the touched flag and up to 8 missing chunks) so
// that the server can load it and the client can warn that its prediction ran
// into terrain it does not hold. The server and the client build the same view
// over their own chunks and so get the same answers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/cells.h"
#include "core/pos.h"

namespace varnok {

class Chunk;
class FluidLayer;

// The chunks of one domain by position: the server's resident chunks, or the
// chunks a client holds. Must not change while a view over it is in use.
class ChunkMap {
 public:
  virtual ~ChunkMap() = default;
  // The chunk at `pos`, or null when it is not held.
  virtual const Chunk* find_chunk(ChunkPos pos) const = 0;
};

// The fluid layers of one domain by chunk: the server's fluid field for the
// tick, or the layers a client holds. A chunk without a layer is dry.
class FluidLayers {
 public:
  virtual ~FluidLayers() = default;
  virtual const FluidLayer* find_layer(ChunkPos pos) const = 0;
};

// A material whose grip differs from the ordinary.
struct MaterialFriction {
  MaterialId material = 0;
  float friction = 1.0f;
  friend bool operator==(const MaterialFriction&, const MaterialFriction&) = default;
};

using Vec3 = std::array<float, 3>;

// An axis-aligned box in cells. Axis 0 is x, 1 is y, 2 is z.
struct Box {
  Vec3 min{};
  Vec3 max{};
};

// An inclusive range of integer cells; empty when lo > hi.
struct CellRange {
  int32_t lo = 0;
  int32_t hi = -1;
};

// What a cell lookup found.
struct CellLookup {
  bool found = false;       // false when the chunk is not held
  MaterialId material = 0;  // meaningless when not found
};

// One lookup a view answered: a cell's material (`found` as cell_at gave it)
// or a block's fluid word, at coordinates relative to the view's base chunk.
struct ViewRead {
  enum class Kind : uint8_t { Cell, Fluid };
  Kind kind = Kind::Cell;
  bool found = false;
  uint16_t value = 0;  // the material, or the fluid word
  int32_t x = 0, y = 0, z = 0;
  friend bool operator==(const ViewRead&, const ViewRead&) = default;
};

class VoxelWorld {
 public:
  static constexpr size_t kMaxMissing = 8;

  // `passable` sorted ascending and `friction` sorted by material; both, and the
  // sources, must outlive the view. A null fluid source makes everything dry.
  VoxelWorld(const ChunkMap* chunks, std::span<const MaterialId> passable,
             std::span<const MaterialFriction> friction, const FluidLayers* fluid, ChunkPos base);
  VoxelWorld(const VoxelWorld&) = delete;
  VoxelWorld& operator=(const VoxelWorld&) = delete;

  ChunkPos base() const { return base_; }
  // Relative coordinates count from this chunk (a body step uses the body's).
  void set_base(ChunkPos base) { base_ = base; }
  std::span<const MaterialId> passable() const { return passable_; }
  std::span<const MaterialFriction> friction() const { return friction_; }

  // Set by every lookup that met a chunk the view does not hold.
  bool touched_absent() const { return touched_absent_; }

  // The absent chunks met so far, in the order met, at most 8 and no repeats.
  // The list only grows, in place, while the view lives.
  std::span<const ChunkPos> missing() const { return {missing_.data(), missing_count_}; }

  // The fluid word (amount in bits 0-4, fluid id in bits 5-12) of a block given
  // relative to the base chunk; 0 when the view has no fluid source, the chunk
  // is not held or it has no fluid layer. Never records absent chunks.
  uint16_t fluid_at(int32_t bx, int32_t by, int32_t bz) const;

  // The material of a cell relative to the base chunk; meeting a chunk that is
  // not held sets the touched flag and records the chunk.
  CellLookup cell_at(int32_t x, int32_t y, int32_t z);

  // Whether a body passes through this material (air or a passable one).
  bool body_passes(MaterialId material) const;

  // Appends every later lookup to `log` (null stops): a computation that read
  // the world only through this view reads the same again, and so comes out
  // the same, as long as replaying its lookups answers the same.
  void record_reads(std::vector<ViewRead>* log) { log_ = log; }
  // Whether each lookup of `reads` answers here as it did when recorded, in
  // order; a chunk met that the view does not hold counts as missing, as it
  // would for any lookup.
  bool answers_as(std::span<const ViewRead> reads);

 private:
  const Chunk* chunk_at(ChunkPos pos) const;
  uint16_t fluid_word(int32_t bx, int32_t by, int32_t bz) const;
  void record_absent(ChunkPos pos);

  const ChunkMap* chunks_;
  std::span<const MaterialId> passable_;
  std::span<const MaterialFriction> friction_;
  const FluidLayers* fluid_;
  ChunkPos base_;

  // Consecutive probes mostly fall in one chunk.
  mutable ChunkPos cached_pos_{};
  mutable const Chunk* cached_chunk_ = nullptr;

  bool touched_absent_ = false;
  std::array<ChunkPos, kMaxMissing> missing_{};
  size_t missing_count_ = 0;
  std::vector<ViewRead>* log_ = nullptr;
};

namespace phys {

inline constexpr float kFaceGap = 1.0f / 1024;     // how far a box stops short of a face
inline constexpr float kSupportProbe = 1.0f / 512;  // how far under the feet support is sought

// Floor of a position to an integer cell; saturates (2^31 and above to the
// largest i32, below -2^31 to the smallest) and NaN gives 0.
int32_t floor_cell(float v);

inline CellLookup cell_at(VoxelWorld& world, int32_t x, int32_t y, int32_t z) { return world.cell_at(x, y, z); }

// Whether the cell stops a body: not held, or neither air nor passable.
bool body_blocked(VoxelWorld& world, int32_t x, int32_t y, int32_t z);

// Whether a ray stops in the cell: not held, or anything but air (passable
// materials such as grass stop rays so that they can be aimed at).
bool ray_cell_blocked(VoxelWorld& world, int32_t x, int32_t y, int32_t z);

// Whether any cell of the layer perpendicular to `axis` at `layer` stops a body.
// `a` and `b` range over the other two axes in order (x before y before z).
bool layer_blocked(VoxelWorld& world, int axis, int32_t layer, CellRange a, CellRange b);

// Whether anything stops a body just under a square footprint of side `width`
// centred on (pos x, pos z) at feet height pos y.
bool has_support(VoxelWorld& world, const Vec3& pos, float width);

struct SweepResult {
  bool hit = false;
  float travelled = 0;  // signed like the distance asked for
};

// How far the box can move along `axis` by `distance` before touching the first
// layer of cells that stops a body. Moves nothing.
SweepResult sweep_axis(VoxelWorld& world, const Box& box, int axis, float distance);

}  // namespace phys

namespace path {

// Whether a walker's feet can pass through a world block: a held block whose
// bottom layer of cells is free (air or passable). Coarser than collision on
// purpose: a block solid only in its upper two layers lets a walker through.
// `passable` sorted ascending.
bool block_open(const ChunkMap* chunks, std::span<const MaterialId> passable, BlockPos block);

}  // namespace path

}  // namespace varnok
