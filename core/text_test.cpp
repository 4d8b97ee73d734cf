#include "core/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/escape.h"

namespace varnok {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Reads the text back (strtod would refuse subnormals with ERANGE).
template <typename F>
F parse(const std::string& text) {
  F value{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(r.ptr, text.data() + text.size());
  return value;
}

TEST(Utf8, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string input;
    std::string lossy;
  };
  const Case cases[] = {
      {"ascii", "hello", "hello"},
      {"empty", "", ""},
      {"nul is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two, three and four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest scalar value U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"stray continuation byte", "a\x80z", "a" + R + "z"},
      {"byte that is never UTF-8", "\xFF", R},
      {"lead byte at the end", "ab\xC3", "ab" + R},
      {"three-byte sequence cut at the end", "\xE2\x82", R},
      {"three-byte sequence cut before ascii", "\xE2\x82" "A", R + "A"},
      {"four-byte sequence cut before ascii", "\xF0\x9F\x98x", R + "x"},
      {"overlong two-byte form", "\xC0\x80", R + R},
      {"overlong three-byte form", "\xE0\x80\x80", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead byte F5", "\xF5\x80", R + R},
      // The Unicode standard's example of maximal subparts.
      {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.input), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
  }
}

TEST(Utf8, TruncatesAtTheLastCharacterBoundaryWithinTheLimit) {
  const std::string accented = "h\xC3\xA9llo";          // é is two bytes at 1..2
  std::string faces;
  for (int i = 0; i < 200; ++i) faces += "\xF0\x9F\x98\x80";  // 800 bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::size_t kept;
  };
  const Case cases[] = {
      {accented, 0, 0}, {accented, 1, 1}, {accented, 2, 1},   {accented, 3, 3},
      {accented, 6, 6}, {accented, 99, 6}, {std::string(600, 'a'), 512, 512},
      {faces, 512, 512}, {"a" + faces, 512, 509},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto cut = truncate_utf8(c.text, c.limit);
    EXPECT_EQ(cut.size(), c.kept);
    EXPECT_EQ(cut, std::string_view(c.text).substr(0, c.kept));
    EXPECT_TRUE(is_valid_utf8(cut));
  }
}

TEST(Utf8, ControlCharactersAreEscapedAndTheRestKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \"text\" \\ ok", "plain \"text\" \\ ok"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[2J\x1b[31mX", "\\u{1b}[2J\\u{1b}[31mX"},
      {std::string("nul\0del\x7f", 8), "nul\\u{0}del\\u{7f}"},
      {"c1 \xc2\x9b" "31m and \xc2\x85", "c1 \\u{9b}31m and \\u{85}"},
      {"kept \xc2\xa0 \xe2\x82\xac \xff \xc2", "kept \xc2\xa0 \xe2\x82\xac \xff \xc2"},
      // Bidirectional overrides and isolates, the marks and the separators.
      {"a\xe2\x80\xaetxt.exe", "a\\u{202e}txt.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{61c}"},
      {"line\xe2\x80\xa8two\xe2\x80\xa9", "line\\u{2028}two\\u{2029}"},
      // Their neighbours stay, and so does a form cut short.
      {"\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xe2\x80\x8d \xd8\x9b \xe2\x80",
       "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa \xe2\x80\x8d \xd8\x9b \xe2\x80"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_controls(text), escaped) << debug_quoted(text);
}

TEST(FloatText, F64IsShortestRoundTripWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {180.0, "180"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      // The shortest digits are "1e23", though the double's exact value is
      // 99999999999999991611392.
      {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"},
      {4e18, "4000000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f64(c.value), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse<double>(c.text), c.value);
    }
  }
}

TEST(FloatText, F32IsShortestAsA32BitFloat) {
  struct Case {
    float value;
    std::string text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.72f, "0.72"},
      {1.0f, "1"},
      {-0.0f, "-0"},
      {0.5f, "0.5"},
      {-1.5f, "-1.5"},
      {16777216.0f, "16777216"},
      {1e20f, "100000000000000000000"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0." + std::string(44, '0') + "1"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_f32(c.value), c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse<float>(c.text), c.value);
    }
  }
}

TEST(SaturatingCast, FollowsRustAsSemantics) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The largest doubles below 2^63 and 2^64.
  constexpr double below_2_63 = 9223372036854774784.0;
  constexpr double below_2_64 = 18446744073709549568.0;

  EXPECT_EQ(saturating_cast<int32_t>(nan), 0);
  EXPECT_EQ(saturating_cast<int32_t>(inf), INT32_MAX);
  EXPECT_EQ(saturating_cast<int32_t>(-inf), INT32_MIN);
  EXPECT_EQ(saturating_cast<int32_t>(2147483647.0), INT32_MAX);
  EXPECT_EQ(saturating_cast<int32_t>(2147483647.9), INT32_MAX);
  EXPECT_EQ(saturating_cast<int32_t>(2147483648.0), INT32_MAX);
  EXPECT_EQ(saturating_cast<int32_t>(-2147483648.9), INT32_MIN);
  EXPECT_EQ(saturating_cast<int32_t>(-2147483649.0), INT32_MIN);
  EXPECT_EQ(saturating_cast<int32_t>(1.9), 1);
  EXPECT_EQ(saturating_cast<int32_t>(-1.9), -1);
  EXPECT_EQ(saturating_cast<int32_t>(1e10f), INT32_MAX);

  EXPECT_EQ(saturating_cast<int64_t>(nan), 0);
  EXPECT_EQ(saturating_cast<int64_t>(below_2_63), int64_t{9223372036854774784});
  EXPECT_EQ(saturating_cast<int64_t>(-below_2_63), int64_t{-9223372036854774784});
  EXPECT_EQ(saturating_cast<int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(saturating_cast<int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(saturating_cast<int64_t>(-1e30), INT64_MIN);

  EXPECT_EQ(saturating_cast<uint8_t>(nan), 0);
  EXPECT_EQ(saturating_cast<uint8_t>(255.9), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(256.0), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(0.99), 0);
  EXPECT_EQ(saturating_cast<uint8_t>(-0.5), 0);
  EXPECT_EQ(saturating_cast<uint8_t>(-300.0f), 0);

  EXPECT_EQ(saturating_cast<uint16_t>(65535.5), 65535);
  EXPECT_EQ(saturating_cast<uint16_t>(70000.0f), 65535);
  EXPECT_EQ(saturating_cast<uint16_t>(-inf), 0);

  EXPECT_EQ(saturating_cast<uint32_t>(4294967295.0), UINT32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(saturating_cast<uint32_t>(-1.0), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(std::numeric_limits<float>::quiet_NaN()), 0u);

  EXPECT_EQ(saturating_cast<uint64_t>(below_2_64), uint64_t{18446744073709549568u});
  EXPECT_EQ(saturating_cast<uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(saturating_cast<uint64_t>(3.4e38f), UINT64_MAX);
  EXPECT_EQ(saturating_cast<uint64_t>(-5.0), 0u);

  static_assert(saturating_cast<int32_t>(1e10) == INT32_MAX);
  static_assert(saturating_cast<uint8_t>(-1.0) == 0);
}

}  // namespace
}  // namespace varnok
