// Persistent 2D maps: a mod's named field of f32 samples over a square region
// of the world, shaped in passes that see all of it (erosion, rivers) and read
// back by terrain generation as heights, as a density node, and as bounds.
//
// Every reading is given to the last rounding so that the simulation and every
// generation worker get bit-identical terrain from the same map.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/detgen/noise.h"
#include "core/error.h"
#include "core/panic.h"

namespace varnok {

struct MapError {
  enum class Kind : uint8_t { BadSide, ZeroScale, Mismatch, BlurTooWide };

  Kind kind = Kind::BadSide;
  uint32_t side = 0;    // BadSide (asked for), Mismatch (this map's), BlurTooWide
  uint32_t other = 0;   // Mismatch: the other map's side
  uint32_t radius = 0;  // BlurTooWide

  static MapError bad_side(uint32_t side) { return {Kind::BadSide, side, 0, 0}; }
  static MapError zero_scale() { return {Kind::ZeroScale, 0, 0, 0}; }
  static MapError mismatch(uint32_t side, uint32_t other) { return {Kind::Mismatch, side, other, 0}; }
  static MapError blur_too_wide(uint32_t radius, uint32_t side) { return {Kind::BlurTooWide, side, 0, radius}; }

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const MapError&, const MapError&) = default;
};

// One chunk's column heights, index x + 16·z.
using ChunkHeights = std::array<int32_t, 256>;

// One map. Sample (i, j), i along x and j along z, is samples[j·side + i] and
// stands for the world column (origin_x + i·scale, origin_z + j·scale), the
// corner of its square. Every map holds side·side samples with side 1..1024
// and scale at least 1; the sampling functions rely on it.
struct Map {
  static constexpr uint32_t kMaxSide = 1024;
  // Boxes covering more samples than this are bounded by the whole map.
  static constexpr int64_t kMaxBoxSamples = 4096;

  std::vector<float> samples;
  int32_t origin_x = 0;
  int32_t origin_z = 0;
  // Raised by every change to the samples; density nodes reuse their snapshot
  // while it stands. Not stored with the world.
  uint64_t version = 0;
  uint32_t side = 1;
  uint32_t scale = 1;

  // A field of +0.0 samples, version 0. The side is checked before the scale.
  static Result<Map, MapError> zeros(uint32_t side, uint32_t scale, int32_t origin_x, int32_t origin_z);

  // The value at a world column, bilinear between the four samples around it;
  // beyond the region the edge values extend outward.
  float sample(int32_t x, int32_t z) const;
  // The lowest and highest value `sample` can give for any column of the
  // inclusive box (each pair of ends in either order). NaN samples are
  // ignored, so a box of only NaN gives (+infinity, -infinity).
  std::pair<float, float> bounds_in_box(int32_t xa, int32_t xb, int32_t za, int32_t zb) const;
  // The chunk's 256 column heights: each sample rounded down to a whole block,
  // saturating, NaN giving 0.
  ChunkHeights chunk_heightmap(int32_t cx, int32_t cz) const;

  // Raise the version, then add to (multiply) every sample, one f32 operation each.
  void offset(float by);
  void scale_by(float by);

  // Whole-map passes (map_ops.cpp). Each rewrites every sample in a fixed
  // order of f32 operations, so every VM that runs the same passes holds the
  // same map.
  //
  // Every sample becomes the fractal 2D noise at its column times
  // `amplitude`; the seed is used as given, so the field does not depend on
  // the world.
  void fill_noise(uint64_t seed, const FractalParams& params, float amplitude);
  // Raises the version, then bounds every sample to low..high (NaN samples
  // stay NaN). False, with no sample changed, unless high >= low.
  bool clamp(float low, float high);
  // One separable box blur of `radius`, edge samples repeated outward. A
  // radius of 0 changes nothing, not even the version; one not smaller than
  // the side is refused.
  Result<void, MapError> blur(uint32_t radius);
  enum class CombineMode : uint8_t { Add, Mul, Min, Max };
  // Merges `other` into this map sample for sample; only the sides must
  // match. For min and max a NaN on one side gives the other side's value.
  Result<void, MapError> combine(const Map& other, CombineMode mode);

  friend bool operator==(const Map&, const Map&) = default;
};

namespace detgen {
// A map as the world keeps it: the mod that built it, its name there, the map.
struct MapRecord {
  std::string mod_id;
  std::string name;
  Map map;
  friend bool operator==(const MapRecord&, const MapRecord&) = default;
};
}  // namespace detgen

// A read-only copy of a map taken for a density program, shared with the
// handle's cache; later changes to the map never reach it.
using MapSnapshot = Map;

// Beside each map object: the last snapshot taken of it for a density program,
// the version it was taken at, and the range of its samples.
struct MapSnapshotCache {
  std::shared_ptr<const MapSnapshot> snapshot;
  uint64_t version = 0;
  float low = 0.0f;
  float high = 0.0f;
};

// A reference to one map object and its snapshot cache. Copies refer to the
// same two objects, so a change through one is seen through all at once; a
// handle never switches to another map object.
class MapHandle {
 public:
  // A new map object holding `map`, with an empty snapshot cache.
  explicit MapHandle(Map map);

  // Exclusive access to the map for the whole of one operation. An internal
  // fault that unwinds while the lock is held poisons the map for good; a
  // reported error must be raised only after the lock is released.
  Result<GuardedLock<Map>> lock() const;
  // The snapshot cache, taken after the map's own lock.
  Result<GuardedLock<MapSnapshotCache>> lock_snapshot_cache() const;
  bool is_poisoned() const { return map_->is_poisoned(); }

  // Whether both handles reach the same map object.
  bool same_map(const MapHandle& other) const { return map_ == other.map_; }

 private:
  std::shared_ptr<Guarded<Map>> map_;
  std::shared_ptr<Guarded<MapSnapshotCache>> cache_;
};

}  // namespace varnok
