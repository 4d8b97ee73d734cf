/*
 * Works out a blended state for a moment between two recorded snapshots. SnapshotTrack::sample
 * picks the pair around a time kDelay behind now, and between blends that pair. Beyond either end
 * of the track the nearest snapshot is held rather than extrapolated, and an empty track gives no
 * sample.
 */
#include "client/app/snapshot.h"

#include <algorithm>

namespace varnok::client {

namespace {

constexpr float kTurn = 6.2831855f;
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kYawStep = 0.00390625f;

// Whole seconds plus nanoseconds, each as f32; negative spans count as none.
float seconds_f32(SessionTime d) {
  if (d <= SessionTime::zero()) return 0.0f;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<float>(whole.count()) + static_cast<float>((d - whole).count()) / 1e9f;
}

SnapshotSample between(const Snapshot& a, const Snapshot& b, float t) {
  SnapshotSample s;
  s.chunk = a.chunk;
  for (size_t i = 0; i < 3; ++i) {
    // b's offset measured from a's chunk, so a crossing moves smoothly.
    const float b_offset = b.offset[i] + 48.0f * static_cast<float>(int64_t{b.chunk[i]} - a.chunk[i]);
    // The sample keeps a's chunk, so its offset can reach 48 or more: going from 47 in chunk 0 to
    // 1 in chunk 1, b_offset is 49 and halfway gives 48.
    s.offset[i] = a.offset[i] + t * (b_offset - a.offset[i]);
  }
  // The shorter way round; exactly half a turn goes forward.
  const auto forward = static_cast<uint8_t>(b.yaw - a.yaw);
  const auto backward = static_cast<uint8_t>(a.yaw - b.yaw);
  const float d = forward <= backward ? static_cast<float>(forward) : -static_cast<float>(backward);
  // The sum is not wrapped: 250 to 4 goes forward by 10, so t = 1 gives 260 steps of 1/256,
  // slightly over one turn.
  s.yaw = (static_cast<float>(a.yaw) + t * d) * kTurn * kYawStep;
  s.pitch = static_cast<float>(a.pitch) * kQuarterTurn / 127.0f +
            t * static_cast<float>(b.pitch - a.pitch) * kQuarterTurn / 127.0f;
  for (size_t i = 0; i < 3; ++i) {
    s.tint[i] = static_cast<float>(a.tint[i]) / 255.0f + t * static_cast<float>(b.tint[i] - a.tint[i]) / 255.0f;
  }
  s.anim = t >= 0.5f ? b.anim : a.anim;
  return s;
}

}  // namespace

std::optional<SnapshotSample> SnapshotTrack::sample(SessionTime now) const {
  if (entries.empty()) return std::nullopt;
  const SessionTime at = std::max(now - kDelay, SessionTime::zero());
  if (at >= entries.back().time) return between(entries.back(), entries.back(), 0.0f);
  if (at <= entries.front().time) return between(entries.front(), entries.front(), 0.0f);
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    const Snapshot& a = entries[i];
    const Snapshot& b = entries[i + 1];
    // The half-open test passes over pairs with equal times. Between snapshots at 100 and 150 ms,
    // 120 ms gives t = 0.4.
    if (!(a.time <= at && at < b.time)) continue;
    const float span = seconds_f32(b.time - a.time);
    const float t = span > 0.0f ? std::min(1.0f, seconds_f32(at - a.time) / span) : 0.0f;
    return between(a, b, t);
  }
  return std::nullopt;
}

}  // namespace varnok::client
