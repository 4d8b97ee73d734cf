/*
 * Builds square sample fields and turns world columns into interpolated values, value ranges and
 * whole-block chunk heights. Each lookup takes the same path: wrapped offset from the origin, f32
 * division by the scale, saturating floor, then an index clamped to the edge, so point reads and
 * box bounds pick matching samples. The in-place edits raise the version, which tells holders of a
 * snapshot that it is stale. Handles share one guarded map and one separately guarded cache
 * between copies; the map's lock is taken before the cache's.
 */
#include "core/detgen/map.h"

#include <limits>
#include <utility>

#include "core/text.h"
#include "core/numeric.h"

namespace varnok {

namespace {

// Subtracting as unsigned makes overflow wrap modulo 2^32, where signed overflow would be
// undefined: 2147483647 minus -1 gives -2147483648.
inline int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The largest whole number not above v, saturating at the i32 range; NaN gives 0.
inline int32_t floor_sat(float v) {
  const int32_t cut = saturating_cast<int32_t>(v);
  // The cast drops the fraction towards zero, so a negative fraction lands too high: -0.5 becomes
  // 0, which is above it, and is corrected to -1. The second test keeps cut - 1 from overflowing
  // at the bottom of the range.
  if (static_cast<float>(cut) > v && cut != std::numeric_limits<int32_t>::min()) return cut - 1;
  return cut;
}

// Takes 64 bits so that callers can pass a saturated index plus one without overflow. Needs a side
// of at least 1; a side of 0 would make the last index -1.
inline int64_t clamp_index(int64_t n, uint32_t side) {
  if (n < 0) return 0;
  const int64_t last = int64_t{side} - 1;
  return n > last ? last : n;
}

// f32 division of a block offset from the origin by the scale.
inline float to_sample_space(int32_t offset, uint32_t scale) {
  return static_cast<float>(offset) / static_cast<float>(scale);
}

}  // namespace

std::string MapError::message() const {
  using std::to_string;
  switch (kind) {
    case Kind::BadSide:
      return "a map may be 1 to " + to_string(Map::kMaxSide) + " samples a side, not " + to_string(side);
    case Kind::ZeroScale:
      return "a map's scale must be at least one block a sample";
    case Kind::Mismatch:
      return "maps must match to combine: " + to_string(side) + " x " + to_string(side) + " against " +
             to_string(other) + " x " + to_string(other);
    case Kind::BlurTooWide:
      return "a blur radius of " + to_string(radius) + " is wider than a map " + to_string(side) +
             " samples across";
  }
  return "unknown map error";
}

Result<Map, MapError> Map::zeros(uint32_t side, uint32_t scale, int32_t origin_x, int32_t origin_z) {
  if (side < 1 || side > kMaxSide) return MapError::bad_side(side);
  if (scale < 1) return MapError::zero_scale();
  Map m;
  // The side is widened before multiplying, so the product is formed in size_t.
  m.samples.assign(size_t{side} * side, 0.0f);
  m.origin_x = origin_x;
  m.origin_z = origin_z;
  m.side = side;
  m.scale = scale;
  return m;
}

float Map::sample(int32_t x, int32_t z) const {
  const float u = to_sample_space(wrap_sub(x, origin_x), scale);
  const float v = to_sample_space(wrap_sub(z, origin_z), scale);
  const int32_t ix = floor_sat(u);
  const int32_t iz = floor_sat(v);
  // The weights come from the unclamped indices. Outside the region both clamped indices name the
  // same edge sample, so for finite samples the difference is zero and the weight has no effect.
  const float tx = u - static_cast<float>(ix);
  const float tz = v - static_cast<float>(iz);
  const size_t x0 = static_cast<size_t>(clamp_index(ix, side));
  const size_t x1 = static_cast<size_t>(clamp_index(int64_t{ix} + 1, side));
  const size_t z0 = static_cast<size_t>(clamp_index(iz, side));
  const size_t z1 = static_cast<size_t>(clamp_index(int64_t{iz} + 1, side));
  const float s00 = samples[z0 * side + x0];
  const float s10 = samples[z0 * side + x1];
  const float s01 = samples[z1 * side + x0];
  const float s11 = samples[z1 * side + x1];
  // Blends along x in both rows, then along z. With samples 0, 4, 8, 12 at scale 4, column (1, 3)
  // has weights 0.25 and 0.75: a = 1, b = 9, result 7.
  const float a = s00 + tx * (s10 - s00);
  const float b = s01 + tx * (s11 - s01);
  return a + (b - a) * tz;
}

std::pair<float, float> Map::bounds_in_box(int32_t xa, int32_t xb, int32_t za, int32_t zb) const {
  const int32_t x_lo = xa < xb ? xa : xb, x_hi = xa < xb ? xb : xa;
  const int32_t z_lo = za < zb ? za : zb, z_hi = za < zb ? zb : za;
  const int64_t i0 = clamp_index(floor_sat(to_sample_space(wrap_sub(x_lo, origin_x), scale)), side);
  // The extra one takes in the right-hand neighbour that sample blends with at the box's last
  // column.
  const int64_t i1 = clamp_index(int64_t{floor_sat(to_sample_space(wrap_sub(x_hi, origin_x), scale))} + 1, side);
  const int64_t j0 = clamp_index(floor_sat(to_sample_space(wrap_sub(z_lo, origin_z), scale)), side);
  const int64_t j1 = clamp_index(int64_t{floor_sat(to_sample_space(wrap_sub(z_hi, origin_z), scale))} + 1, side);

  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  // A NaN fails both comparisons and leaves the range as it was.
  auto visit = [&](float s) {
    if (s < low) low = s;
    if (s > high) high = s;
  };
  // A box of 64 x 64 samples is exactly 4096 and is still walked; 66 x 66 is 4356 and takes the
  // range of the whole map, which is looser but costs no index work.
  if ((i1 - i0 + 1) * (j1 - j0 + 1) > kMaxBoxSamples) {
    for (float s : samples) visit(s);
  } else {
    for (int64_t j = j0; j <= j1; ++j)
      for (int64_t i = i0; i <= i1; ++i) visit(samples[static_cast<size_t>(j) * side + static_cast<size_t>(i)]);
  }
  return {low, high};
}

ChunkHeights Map::chunk_heightmap(int32_t cx, int32_t cz) const {
  // Multiplying as unsigned keeps negative and very large chunk numbers defined: chunk -1 starts
  // at block -16.
  const int32_t bx = static_cast<int32_t>(static_cast<uint32_t>(cx) * 16u);
  const int32_t bz = static_cast<int32_t>(static_cast<uint32_t>(cz) * 16u);
  ChunkHeights out;
  for (int32_t z = 0; z < 16; ++z)
    for (int32_t x = 0; x < 16; ++x) out[size_t(x + 16 * z)] = floor_sat(sample(wrapping_add(bx, x), wrapping_add(bz, z)));
  return out;
}

void Map::offset(float by) {
  // Raised even when the samples end up equal, as with an offset of 0, so a snapshot may be
  // retaken needlessly but is not kept past a change.
  ++version;
  for (float& s : samples) s = s + by;
}

void Map::scale_by(float by) {
  ++version;
  for (float& s : samples) s = s * by;
}

MapHandle::MapHandle(Map map)
    : map_(std::make_shared<Guarded<Map>>("this map", std::move(map))),
      cache_(std::make_shared<Guarded<MapSnapshotCache>>("this map's snapshot")) {}

Result<GuardedLock<Map>> MapHandle::lock() const {
  auto guard = map_->lock();
  // A poisoned lock is reported as an ordinary error here, so callers need to check the result
  // before using the guard.
  if (!guard.ok()) return Error("this map was poisoned by an earlier error");
  return std::move(guard).value();
}

Result<GuardedLock<MapSnapshotCache>> MapHandle::lock_snapshot_cache() const {
  auto guard = cache_->lock();
  if (!guard.ok()) return Error("this map's snapshot was poisoned");
  return std::move(guard).value();
}

}  // namespace varnok
