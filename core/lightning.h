// Lightning: the bounds a mod's bolt is held to, and the shape and flicker
// every client builds from the bolt's two ends and seed. The server sends no
// geometry, so the same seed must give the same bolt everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/detgen/rng.h"
#include "core/identity/uuid.h"

namespace varnok {

// One strike; ends in world blocks.
struct LightningSpec {
  static constexpr double kCoordinateLimit = 64096.0;
  static constexpr double kMaxLength = 4096.0;
  static constexpr std::array<float, 3> kDefaultColour{0.85f, 0.8f, 1.0f};
  static constexpr float kDefaultWidth = 0.4f;
  static constexpr float kDefaultRadius = 256.0f;
  static constexpr uint8_t kMaxBranches = 8;
  static constexpr uint16_t kMaxTicks = 200;

  std::string domain = "overworld";
  std::array<double, 3> from{};
  std::array<double, 3> to{};
  uint64_t seed = 0;
  std::array<float, 3> colour = kDefaultColour;
  float width = kDefaultWidth;
  uint8_t branches = 3;
  uint16_t ticks = 8;
  // Measured from `from`.
  float radius = kDefaultRadius;
  // Narrows the strike to this one player.
  std::optional<PlayerUuid> player;

  // Finite ends within ±64096 and at most 4096 blocks apart (a non-finite `to`
  // axis takes `from`'s); colour, width, branches, ticks and radius in range.
  // Domain, seed and player pass unchanged.
  [[nodiscard]] LightningSpec sanitize() const;

  friend bool operator==(const LightningSpec&, const LightningSpec&) = default;
};

// One straight piece of a bolt; ends relative to the bolt's `from`.
struct BoltSegment {
  std::array<float, 3> a{};
  std::array<float, 3> b{};
  // 1 on the trunk, tapering along a branch; the renderer multiplies the
  // bolt's width by it.
  float width = 1.0f;

  friend bool operator==(const BoltSegment&, const BoltSegment&) = default;
};

namespace lightning {

inline constexpr int kTrunkLevels = 6;
inline constexpr int kBranchLevels = 4;
inline constexpr size_t kTrunkSegments = size_t{1} << kTrunkLevels;
inline constexpr size_t kBranchSegments = size_t{1} << kBranchLevels;
inline constexpr size_t kMaxSegments = kTrunkSegments + kBranchSegments * LightningSpec::kMaxBranches;

// 2^levels + 1 points from a to b, each level bending every piece at its
// midpoint across the piece, by less at each level.
std::vector<std::array<float, 3>> jagged_line(RngStream& rng, const std::array<float, 3>& a,
                                              const std::array<float, 3>& b, int levels);

// The trunk's 64 segments, then 16 for each branch that has room below its
// start; at most 192 for a sanitised bolt.
std::vector<BoltSegment> bolt_path(const std::array<double, 3>& from, const std::array<double, 3>& to, uint64_t seed,
                                   uint8_t branches);

// The bolt's brightness `t` ticks after it began: 1 at once, two or three
// dips while it fades to 0.6, 0 from `ticks` on (and for a NaN t).
float flash_intensity(uint64_t seed, uint16_t ticks, float t);

// The seed of a bolt a mod sent without one: its bolt counter's value mixed
// with the bit patterns of the six end coordinates as the mod gave them.
uint64_t unseeded_bolt_seed(uint64_t counter, const std::array<double, 3>& from, const std::array<double, 3>& to);

}  // namespace lightning

}  // namespace varnok
