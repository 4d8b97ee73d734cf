// The star catalogue of a world and the sighting of a star along a look
// direction. Both follow from the world seed alone, so the server, every
// client and every mod VM see the same sky.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnok {

struct Star {
  // Universe-frame blocks, each coordinate within ±10^15.
  std::array<int64_t, 3> position{};
  // Its catalogue index plus 16: 16 to 2063.
  uint32_t id = 0;
  // The square of a uniform draw, 0 <= brightness < 1 (mods read it as `magnitude`).
  float brightness = 0.0f;
  // 0 <= warmth < 1; the renderer tints from cool to warm by it.
  float warmth = 0.0f;

  friend bool operator==(const Star&, const Star&) = default;
};

inline constexpr size_t kStarCount = 2048;
inline constexpr uint32_t kFirstStarId = 16;
inline constexpr int64_t kStarFieldRadius = 1'000'000'000'000'000;

// The 2048 stars of the world with this seed, in catalogue order.
std::vector<Star> generate_star_field(uint64_t seed);

struct StarSighting {
  uint32_t id = 0;
  // Cosine between the turned look direction and the direction to the star.
  float alignment = 0.0f;

  friend bool operator==(const StarSighting&, const StarSighting&) = default;
};

// The star whose direction from `observer` lies closest to `look`, with the
// sky turned to `time_of_day`; the earlier star wins a tie. None for a zero or
// non-finite look direction, or when no star lies away from the observer.
std::optional<StarSighting> star_in_view(std::span<const Star> stars, const std::array<int64_t, 3>& observer,
                                         const std::array<float, 3>& look, float time_of_day);

// Where the overworld of the world with this seed sits in the universe: a
// point within 5 x 10^14 blocks of the centre, never the centre itself.
std::array<int64_t, 3> world_position(uint64_t seed);

}  // namespace varnok
