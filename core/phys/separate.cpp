#include "core/phys/separate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "core/cells.h"

namespace varnok {

namespace {

constexpr float kOverlapShare = 0.9f;    // bodies overlap inside 90% of their mean width
constexpr float kMaxPairPush = 0.05f;    // cells per tick from one neighbour
constexpr float kMaxTotalPush = 0.12f;   // cells per tick from all of them
constexpr float kTiny = 1.0f / 8388608;  // 2^-23: closer than this counts as coincident

// How far `to`'s chunk lies from `from`'s along one axis, in cells. Chunk
// coordinates may be far apart, so the difference is taken in 64 bits.
float chunk_gap(int32_t to, int32_t from) {
  return static_cast<float>((static_cast<int64_t>(to) - from) * kChunkCells);
}

// Two bodies' push apart: the first is pushed by -n × s, the second by +n × s.
struct Contact {
  float nx = 0, nz = 0, s = 0;
};

// The rule for one pair, i before j. False when they do not overlap.
bool overlap(const PushBody& a, const PushBody& b, Contact& c) {
  // b's feet in a's frame; the vertical test needs no square root.
  const float by = a.chunk.y == b.chunk.y ? b.position[1] : b.position[1] + chunk_gap(b.chunk.y, a.chunk.y);
  if (!(by < a.position[1] + a.height && a.position[1] < by + b.height)) return false;

  const float r = (a.width + b.width) / 2 * kOverlapShare;
  const float bx = a.chunk.x == b.chunk.x ? b.position[0] : b.position[0] + chunk_gap(b.chunk.x, a.chunk.x);
  const float bz = a.chunk.z == b.chunk.z ? b.position[2] : b.position[2] + chunk_gap(b.chunk.z, a.chunk.z);
  const float dx = bx - a.position[0];
  const float dz = bz - a.position[2];
  float d = std::sqrt(dx * dx + dz * dz);
  c.nx = 1;
  c.nz = 0;
  if (d > kTiny) {
    c.nx = dx / d;
    c.nz = dz / d;
  } else {
    // Coincident (or unreadable) positions: part them along x.
    d = 0;
  }
  if (!(d < r)) return false;
  c.s = std::min(kMaxPairPush, (r - d) / r * kMaxPairPush);
  return true;
}

void apply(std::span<const PushBody> bodies, uint32_t i, uint32_t j, std::vector<std::array<float, 3>>& pushes) {
  const PushBody& a = bodies[i];
  const PushBody& b = bodies[j];
  if (!a.pushable && !b.pushable) return;
  Contact c;
  if (!overlap(a, b, c)) return;
  if (a.pushable) {
    pushes[i][0] -= c.nx * c.s;
    pushes[i][2] -= c.nz * c.s;
  }
  if (b.pushable) {
    pushes[j][0] += c.nx * c.s;
    pushes[j][2] += c.nz * c.s;
  }
}

// Below this many bodies every pair is simply tried.
constexpr size_t kGridFrom = 48;
// Bodies wider than this, or further out than 2^21 cells (in their chunk or
// in the world), or with positions that are not finite, are tried against
// every other body rather than bucketed: the buckets' size follows the widest
// bucketed body, and float rounding far out could otherwise carry an
// overlapping pair further apart than the buckets' slack.
constexpr float kWidestBucketed = 64;
constexpr double kFarthestBucketed = 2097152;
// Cells added to the buckets' size: more than the rounding of the pair rule
// can move a difference for bodies within the bounds above.
constexpr double kBucketSlack = 2;

struct Bucketed {
  int64_t kx = 0, kz = 0;
  uint32_t index = 0;
  friend bool operator<(const Bucketed& a, const Bucketed& b) {
    return a.kx != b.kx ? a.kx < b.kx : a.kz != b.kz ? a.kz < b.kz : a.index < b.index;
  }
};

// The same pairs in the same order as trying every pair, for many bodies:
// square buckets at least as wide as any two bucketed bodies' overlap
// distance (plus slack) leave only bodies in neighbouring buckets to try,
// and each body's partners are tried in list order.
void separate_by_buckets(std::span<const PushBody> bodies, std::vector<std::array<float, 3>>& pushes) {
  const auto n = static_cast<uint32_t>(bodies.size());
  std::vector<uint32_t> everyone;
  std::vector<Bucketed> key(n);
  std::vector<uint8_t> bucketed(n, 0);
  float widest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const PushBody& b = bodies[i];
    const double gx = static_cast<double>(b.chunk.x) * kChunkCells + b.position[0];
    const double gz = static_cast<double>(b.chunk.z) * kChunkCells + b.position[2];
    const bool near = std::fabs(gx) <= kFarthestBucketed && std::fabs(gz) <= kFarthestBucketed &&
                      std::fabs(b.position[0]) <= kFarthestBucketed && std::fabs(b.position[2]) <= kFarthestBucketed;
    if (near && b.width <= kWidestBucketed) {
      key[i] = {0, 0, i};
      bucketed[i] = 1;
      // NaN and negative widths never overlap anything; they widen nothing.
      if (b.width > widest) widest = b.width;
    } else {
      everyone.push_back(i);
    }
  }
  const double size = static_cast<double>(widest) * kOverlapShare + kBucketSlack;
  std::vector<Bucketed> cells;
  cells.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (!bucketed[i]) continue;
    const PushBody& b = bodies[i];
    key[i].kx = static_cast<int64_t>(std::floor((static_cast<double>(b.chunk.x) * kChunkCells + b.position[0]) / size));
    key[i].kz = static_cast<int64_t>(std::floor((static_cast<double>(b.chunk.z) * kChunkCells + b.position[2]) / size));
    cells.push_back(key[i]);
  }
  std::sort(cells.begin(), cells.end());
  // Each bucket's run of `cells`, by bucket. Bucket coordinates fit 25 bits:
  // positions are within 2^21 cells and buckets at least two cells wide.
  const auto bucket_key = [](int64_t kx, int64_t kz) {
    return static_cast<uint64_t>(kx + (int64_t{1} << 24)) << 32 | static_cast<uint64_t>(kz + (int64_t{1} << 24));
  };
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> runs;
  runs.reserve(cells.size());
  for (uint32_t at = 0; at < cells.size();) {
    uint32_t end = at + 1;
    while (end < cells.size() && cells[end].kx == cells[at].kx && cells[end].kz == cells[at].kz) ++end;
    runs.emplace(bucket_key(cells[at].kx, cells[at].kz), std::make_pair(at, end));
    at = end;
  }

  // Each body's partners are marked in a bit set and read back in list
  // order, which keeps every push summed in the order of trying every pair.
  std::vector<uint64_t> marks((n + 63) / 64, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t lo = n, hi = 0;
    const auto mark = [&](uint32_t j) {
      marks[j >> 6] |= uint64_t{1} << (j & 63);
      lo = std::min(lo, j);
      hi = std::max(hi, j);
    };
    if (!bucketed[i]) {
      for (uint32_t j = i + 1; j < n; ++j) mark(j);
    } else {
      for (int64_t ox = -1; ox <= 1; ++ox) {
        for (int64_t oz = -1; oz <= 1; ++oz) {
          const auto run = runs.find(bucket_key(key[i].kx + ox, key[i].kz + oz));
          if (run == runs.end()) continue;
          for (uint32_t at = run->second.first; at < run->second.second; ++at) {
            if (cells[at].index > i) mark(cells[at].index);
          }
        }
      }
      for (const uint32_t e : everyone) {
        if (e > i) mark(e);
      }
    }
    if (lo > hi) continue;
    for (uint32_t w = lo >> 6; w <= hi >> 6; ++w) {
      for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
        apply(bodies, i, (w << 6) | static_cast<uint32_t>(std::countr_zero(bits)), pushes);
      }
      marks[w] = 0;
    }
  }
}

}  // namespace

std::vector<std::array<float, 3>> separate_bodies(std::span<const PushBody> bodies) {
  std::vector<std::array<float, 3>> pushes(bodies.size(), std::array<float, 3>{0, 0, 0});
  if (bodies.size() < kGridFrom) {
    for (uint32_t i = 0; i < bodies.size(); ++i) {
      for (uint32_t j = i + 1; j < bodies.size(); ++j) apply(bodies, i, j, pushes);
    }
  } else {
    separate_by_buckets(bodies, pushes);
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
