// An entity's last few server states, and the state between them at the
// render instant, which trails the session clock by 100 ms so that two
// buffered states normally bracket it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnok::client {

// Time since the session's clock origin.
using SessionTime = std::chrono::nanoseconds;

struct Snapshot {
  // Arrival on the session clock.
  SessionTime time{};
  uint64_t tick = 0;
  std::array<int32_t, 3> chunk{};
  // Cells inside the chunk.
  std::array<float, 3> offset{};
  // 1/256 turns.
  uint8_t yaw = 0;
  // -127..127 for -pi/2..pi/2.
  int8_t pitch = 0;
  uint8_t anim = 0;
  // Skin multiplier; 255 is 1.
  std::array<uint8_t, 3> tint{};
};

struct SnapshotSample {
  std::array<int32_t, 3> chunk{};
  // Cells from `chunk`; may leave 0..48 while the body crosses a boundary.
  std::array<float, 3> offset{};
  // Radians.
  float yaw = 0;
  float pitch = 0;
  std::array<float, 3> tint{};
  uint8_t anim = 0;
};

struct SnapshotTrack {
  static constexpr SessionTime kDelay = std::chrono::milliseconds(100);

  // Arrival order; the entity table keeps at most four.
  std::vector<Snapshot> entries;

  // The state at now - 100 ms: between the bracketing pair, held at the ends.
  // None for an empty track or when no pair brackets the instant.
  std::optional<SnapshotSample> sample(SessionTime now) const;
};

}  // namespace varnok::client
