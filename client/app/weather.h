// The sky, weather and clock one player sees: the domain's sky and the time of
// day, and the overlays a mod lays over them (a sky modifier, clouds and their
// map, precipitation, a rainbow, flashes). Every overlay eases from what is
// shown when its message arrives to the new value over the message's ticks,
// 0.05 s each, so weather never jumps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/wire/atmosphere.h"
#include "core/wire/server_message.h"

namespace varnok::client {

inline constexpr float kTickSeconds = 0.05f;

struct SkyBlend {
  // Intensity 1, no sky colour, fog and saturation untouched, no stars or floor.
  static wire::SkyModifierState plain();

  wire::SkyModifierState from = plain();
  wire::SkyModifierState to = plain();
  float elapsed = 0;
  float duration = 0;

  // The modifier shown now: the seven numbers eased from `from` to `to`; the
  // stars and the light floor are `to`'s.
  wire::SkyModifierState shown() const;
  // Eases from what is shown now to the target (none: the plain sky, over the
  // time the replaced modifier took). Answers the new duration in seconds.
  float retarget(const std::optional<wire::SkyModifierState>& target);
};

struct CloudBlend {
  wire::CloudState from;
  wire::CloudState to;
  // The last message's value, as sent.
  std::optional<wire::CloudState> target;
  float elapsed = 0;
  float duration = 0;

  // Cover, darkness and the genera eased; the base eased only when both ends
  // have one. Outside an ease: the target as sent, or no clouds.
  wire::CloudState shown() const;
  float retarget(const std::optional<wire::CloudState>& target);
};

using SharedCloudGrid = std::shared_ptr<const wire::CloudGrid>;

// The weather grid's ease: from the grid shown to the new one, fading through
// the player's plain cloud state where one end has no grid.
struct CloudMapEase {
  SharedCloudGrid from;
  SharedCloudGrid to;
  // The plain cloud state given at the last start.
  wire::CloudState uniform;
  float elapsed = 0;
  float duration = 0;

  // The grid to show now; `to` itself once the ease is over.
  SharedCloudGrid sample(const wire::CloudState& plain) const;
  void start(SharedCloudGrid target, uint32_t ease_ticks, const wire::CloudState& current);
};

// b's frame with every grid byte eased from a's to b's.
wire::CloudGrid blend_grids(const wire::CloudGrid& a, const wire::CloudGrid& b, float t);
// The grid's frame filled with the cloud state's shares.
wire::CloudGrid uniform_grid(const wire::CloudGrid& grid, const wire::CloudState& clouds);

// A rate or an intensity easing from `start` to `target`.
struct Ease {
  float start = 0;
  float target = 0;
  float elapsed = 0;
  float duration = 0;
  float shown() const;
};

struct PrecipitationState {
  // The emitter last sent; it keeps running while its rate eases to 0.
  std::optional<wire::PrecipitationEmitter> emitter;
  Ease rate;
  // Fractions of a drop carried from frame to frame.
  float carry = 0;
};

struct RainbowShown {
  // The last message, as sent.
  std::optional<wire::RainbowState> received;
  Ease intensity;
  uint32_t ease_ticks = 0;
};

struct FlashEffect {
  wire::ServerMessage::Flash fields;
  // Seconds since it arrived.
  float age = 0;
};

struct Weather {
  static constexpr std::size_t kMaxFlashes = 16;
  static constexpr std::size_t kMaxBolts = 16;

  std::optional<wire::ServerMessage::Sky> sky;
  // Where the domain sits in the universe, as the star field was last binned.
  std::array<int64_t, 3> universe_position{};
  // 0 midnight, 0.5 noon.
  float day_fraction = 0;
  SkyBlend modifier;
  std::optional<wire::CloudDeckSpec> cloud_deck;
  CloudBlend clouds;
  CloudMapEase cloud_map;
  PrecipitationState precipitation;
  RainbowShown rainbow;
  std::vector<FlashEffect> flashes;

  // Advances every ease by a frame's time.
  void advance(float seconds);
};

// A day fraction from the server: wrapped into 0..1; not finite gives 0.
float wrap_day_fraction(float value);

}  // namespace varnok::client
