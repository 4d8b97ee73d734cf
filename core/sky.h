// The sky records that mods' sky tables become and that the world keeps for
// domains with a sky of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/wire/compact.h"

// The Lua readers of these records live with the script API
// (core/script/api/sky_tables.cpp); the world model itself runs no Lua.
struct lua_State;

namespace varnok {


// A keyframe's colour grade; the defaults are the identity grade, which
// changes nothing.
struct SkyGrade {
  float exposure = 1.0f;
  std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
  std::array<float, 3> offset{0.0f, 0.0f, 0.0f};
  float contrast = 1.0f;
  float saturation = 1.0f;
  float gamma = 1.0f;

  // Float by float; a NaN is never equal, so a sky holding one always counts
  // as changed.
  friend bool operator==(const SkyGrade&, const SkyGrade&) = default;

  // Checks a mod's grade table (the one at `table`) and raises the first
  // refusal; builds nothing.
  static void from_table(lua_State* L, int table);
};

// One moment of a sky's day. Every field holds a value: whatever the mod left
// out has already been resolved by the parser.
struct SkyKeyframe {
  // Bytes of one encoded keyframe: 19 floats.
  static constexpr size_t kEncodedSize = 76;

  float time = 0.0f;  // 0 is midnight, 0.5 noon
  std::array<float, 3> sky{};
  std::array<float, 3> sun{};
  float intensity = 0.0f;
  SkyGrade grade{};
  float stars = 0.0f;

  // time; sky; sun; intensity; grade exposure, tint, offset, contrast,
  // saturation, gamma; stars; each a 4-byte little-endian float.
  void encode(wire::Writer& w) const;
  static Result<SkyKeyframe, wire::WireError> decode(wire::Reader& r);

  friend bool operator==(const SkyKeyframe&, const SkyKeyframe&) = default;

  // Checks a mod's keyframe table (the one at `table`) and raises the first
  // refusal, its text beginning "register_sky: "; builds nothing.
  static void from_table(lua_State* L, int table);
};

// The sky a domain holds of its own: its keyframes, in ascending time, and the
// fog colour seen underground.
struct DomainSkySpec {
  std::vector<SkyKeyframe> keyframes;
  std::array<float, 3> cave_fog{};

  // The keyframe count (varint), the keyframes, then the three cave-fog floats.
  void encode(wire::Writer& w) const;
  static Result<DomainSkySpec, wire::WireError> decode(wire::Reader& r);

  // Same keyframe count and every float equal (NaN never is).
  friend bool operator==(const DomainSkySpec&, const DomainSkySpec&) = default;

  // Checks the `sky` table at `table` of create_domain or set_domain_sky
  // (`caller`) and reads it into a record, raising the first refusal with the
  // caller's name in its text.
  static DomainSkySpec from_table(lua_State* L, int table, std::string_view caller);
};

// Any number wrapped into one day, [0, 1): the remainder after division by 1,
// plus 1 when that is negative (1.25 is 0.25, -0.25 is 0.75). NaN stays NaN.
float wrap_day_fraction(float time);

// A sky a mod registered, as read back when the registration window closes.
struct SkySpec {
  static constexpr float kDefaultStartTime = 0.35f;
  static constexpr std::array<float, 3> kDefaultCaveFog{0.05f, 0.05f, 0.06f};

  std::string mod_id;
  // At least one, in ascending time.
  std::vector<SkyKeyframe> keyframes;
  // None for the mod's default sky.
  std::optional<std::string> domain;
  uint32_t day_length_ticks = 0;
  // Where a fresh world's clock starts, [0, 1).
  float start_time = kDefaultStartTime;
  std::array<float, 3> cave_fog = kDefaultCaveFog;

  // Reads an entry of "varnok.skies" (the table at `table`) into a record;
  // none when it cannot be read. Raises nothing but a refused allocation.
  static std::optional<SkySpec> from_table(lua_State* L, int table, std::string_view mod_id,
                                           std::optional<std::string_view> domain);

  // The `cave_fog` of the sky table at `table`: none when absent, else three
  // channels clamped into 0..1; raises the register_sky texts.
  static std::optional<std::array<float, 3>> parse_cave_fog(lua_State* L, int table);

  friend bool operator==(const SkySpec&, const SkySpec&) = default;
};

// The world's cloud deck, as a mod registers it. Presentation only.
struct CloudSpec {
  // World y of the deck's floor.
  float base = 256.0f;
  // Blocks from the base to the tallest top.
  float thickness = 64.0f;
  // Blocks per cube.
  float cell = 8.0f;
  // Small cubes per cube edge on the surface; 1 is none.
  uint8_t detail = 1;
  // The shaping field's horizontal scale, cycles per block.
  float frequency = 1.0f / 600.0f;
  uint8_t octaves = 3;
  // How much taller the highest heaps grow; 0 is flat banks.
  float towers = 0.0f;
  // Blocks a second.
  float drift_x = 0.0f;
  float drift_z = 0.0f;
  // How fast the shape changes, per second.
  float evolve = 0.0f;
  // The lit and the unlit side.
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};
  std::array<float, 3> shade{0.42f, 0.44f, 0.58f};

  // Every field into its range; a non-finite number takes its replacement.
  [[nodiscard]] CloudSpec clamp() const;

  // The `colour` or `shade` (`field`) of the spec table at `table`, by name
  // or list position per channel, `fallback` where neither is given; raises
  // the conversion error for a value of the wrong type. No range applied.
  static std::array<float, 3> parse_colours(lua_State* L, int table, const char* field,
                                            const std::array<float, 3>& fallback);

  friend bool operator==(const CloudSpec&, const CloudSpec&) = default;
};

}  // namespace varnok
