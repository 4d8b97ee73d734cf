#include "core/phys/separate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/cells.h"

namespace varnok {

namespace {

constexpr float kOverlapShare = 0.9f;   // bodies overlap inside 90% of their mean width
constexpr float kMaxPairPush = 0.05f;   // cells per tick from one neighbour
constexpr float kMaxTotalPush = 0.12f;  // cells per tick from all of them
constexpr float kTiny = 1.0f / 8388608;  // 2^-23: closer than this counts as coincident

// How far `to`'s chunk lies from `from`'s along one axis, in cells. Chunk
// coordinates may be far apart, so the difference is taken in 64 bits.
float chunk_gap(int32_t to, int32_t from) {
  return static_cast<float>((static_cast<int64_t>(to) - from) * kChunkCells);
}

}  // namespace

std::vector<std::array<float, 3>> separate_bodies(std::span<const PushBody> bodies) {
  std::vector<std::array<float, 3>> pushes(bodies.size(), std::array<float, 3>{0, 0, 0});
  const size_t n = bodies.size();
  for (size_t i = 0; i < n; ++i) {
    const PushBody& a = bodies[i];
    for (size_t j = i + 1; j < n; ++j) {
      const PushBody& b = bodies[j];
      if (!a.pushable && !b.pushable) continue;

      // b's feet in a's frame; the vertical test comes first because it needs
      // no square root and rules out most pairs of a tall crowd.
      const float by = a.chunk.y == b.chunk.y ? b.position[1] : b.position[1] + chunk_gap(b.chunk.y, a.chunk.y);
      if (!(by < a.position[1] + a.height && a.position[1] < by + b.height)) continue;

      const float r = (a.width + b.width) / 2 * kOverlapShare;
      const float bx = a.chunk.x == b.chunk.x ? b.position[0] : b.position[0] + chunk_gap(b.chunk.x, a.chunk.x);
      const float bz = a.chunk.z == b.chunk.z ? b.position[2] : b.position[2] + chunk_gap(b.chunk.z, a.chunk.z);
      const float dx = bx - a.position[0];
      const float dz = bz - a.position[2];
      float d = std::sqrt(dx * dx + dz * dz);
      float nx = 1, nz = 0;
      if (d > kTiny) {
        nx = dx / d;
        nz = dz / d;
      } else {
        // Coincident (or unreadable) positions: part them along x.
        d = 0;
      }
      if (!(d < r)) continue;

      const float s = std::min(kMaxPairPush, (r - d) / r * kMaxPairPush);
      if (a.pushable) {
        pushes[i][0] -= nx * s;
        pushes[i][2] -= nz * s;
      }
      if (b.pushable) {
        pushes[j][0] += nx * s;
        pushes[j][2] += nz * s;
      }
    }
  }
  for (auto& p : pushes) {
    const float len = std::sqrt(p[0] * p[0] + p[2] * p[2]);
    if (len > kMaxTotalPush) {
      const float scale = kMaxTotalPush / len;
      p[0] *= scale;
      p[2] *= scale;
    }
  }
  return pushes;
}

}  // namespace varnok
