// Text helpers shared by every module: UTF-8 checks and repair, numbers
// written the way the engine's messages write them, and float-to-integer
// conversions that saturate instead of invoking undefined behaviour.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace varnok {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::span<const uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Valid UTF-8 with every ill-formed part replaced by U+FFFD: each maximal
// prefix of a sequence that cannot be completed becomes one replacement
// character (the Unicode "maximal subpart" practice).
std::string utf8_lossy(std::string_view bytes);
inline std::string utf8_lossy(std::span<const uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The longest prefix of valid UTF-8 `text` that is at most `max_bytes` long and
// ends on a character boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// Lower-case hex digits, two per byte.
std::string hex_lower(std::span<const uint8_t> bytes);

// Floats as messages print them: "NaN", "inf", "-inf", otherwise the shortest
// decimal that reads back as the same value, never with an exponent
// (1 for 1.0, 0.1, 100000000000000000000 for 1e20, 0.0000001 for 1e-7, -0 for
// negative zero). The f32 form is shortest as a 32-bit float.
std::string format_f32(float value);
std::string format_f64(double value);

// Float to integer as a saturating cast: the fraction is dropped, NaN gives 0,
// values beyond the type's range give its nearest bound. Every f32 is exactly
// an f64, so this serves both widths.
template <std::integral Int>
  requires(!std::same_as<Int, bool>)
constexpr Int saturating_cast(double value) {
  using Limits = std::numeric_limits<Int>;
  if (value != value) return 0;  // NaN
  // Both bounds are powers of two and so exact doubles: the type's minimum and
  // one past its maximum.
  constexpr double lower = static_cast<double>(Limits::min());
  constexpr double upper = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
  if (value <= lower) return Limits::min();
  if (value >= upper) return Limits::max();
  return static_cast<Int>(value);
}

// The text between double quotes with quotes, backslashes and control
// characters escaped, as error texts show a script's value.
std::string debug_quoted(std::string_view text);

}  // namespace varnok
