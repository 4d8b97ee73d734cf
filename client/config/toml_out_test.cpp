/*
 * Checks the TOML writer in two ways: against the exact bytes it must produce, and by parsing its
 * output with toml++ to see that the value survives. Strings and floats get both checks, keys and
 * document layout the first. The path test also shows that a refused write adds nothing to the
 * table.
 */
#include "client/config/toml_out.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace varnok::client::config {
namespace {

// What toml++ reads back from `key = <value>`.
std::optional<std::string> read_string(const std::string& line) {
  // A parse error and a value that is not a string both end as nullopt, so either one shows up as
  // a failed comparison in the caller.
  try {
    toml::table t = toml::parse(line);
    if (const auto* s = t.get("k")->as_string()) return s->get();
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

TEST(TomlOut, StringsReadBackUnchangedInTheirForm) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The text with a NUL is built with its length, 8, because construction from a plain C string
  // would stop at the NUL after three characters.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"tab\there", "\"tab\\there\""},
      {"C:\\Users\\me", "'C:\\Users\\me'"},
      {"say \"hi\"", "'say \"hi\"'"},
      // A line feed is no literal-string character: it must stay escaped.
      {"two\nlines", "\"two\\nlines\""},
      {"it's \"both\"", "\"it's \\\"both\\\"\""},
      {std::string("nul\0del\x7f", 8), "\"nul\\u0000del\\u007F\""},
      {"", "\"\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& k : cases) {
    auto written = toml_string(k.text);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), k.written);
    EXPECT_EQ(read_string("k = " + written.value()), k.text) << written.value();
  }
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_FALSE(toml_string("\xff").ok());
}

TEST(TomlOut, KeysAreBareOnlyWhenTomlAllowsIt) {
  EXPECT_EQ(toml_key("engine-jump_2").value(), "engine-jump_2");
  EXPECT_EQ(toml_key("engine:jump").value(), "\"engine:jump\"");
  // Left bare, `a.b` would be a dotted key: a key `b` inside a table `a`.
  EXPECT_EQ(toml_key("a.b").value(), "\"a.b\"");
  EXPECT_EQ(toml_key("").value(), "\"\"");
  EXPECT_EQ(toml_key("back\\slash").value(), "'back\\slash'");
}

TEST(TomlOut, FloatsAreShortestPlainDecimals) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {70.0f, "70.0"},   {12.0f, "12.0"}, {0.002f, "0.002"}, {1.25f, "1.25"}, {0.7f, "0.7"},
      {0.0f, "0.0"},     {-0.0f, "-0.0"}, {1e-7f, "0.0000001"}, {1e20f, "100000000000000000000.0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {-std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const Case& k : cases) EXPECT_EQ(toml_f32(k.value), k.text);
}

TEST(TomlOut, FloatsReadBackAsTheSameThirtyTwoBitValue) {
  // The fixed seed gives the same bit patterns on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // Random bits also form infinities and NaNs; a NaN's exact bits are lost in the text `nan`.
    if (!std::isfinite(f)) continue;
    toml::table t = toml::parse("k = " + toml_f32(f));
    float back = static_cast<float>(t.get("k")->as_floating_point()->get());
    // Comparing bytes tells -0.0 from 0.0, which `==` would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << toml_f32(f);
  }
}

TEST(TomlOut, DocumentsLayOutTablesAfterTheTopLevel) {
  TomlDocument doc;
  TomlTable& top = doc.top();
  ASSERT_TRUE(write_bool(top, "a", true).ok());
  TomlTable& t = doc.open("[t]");
  ASSERT_TRUE(write_str_list(t, "none", {}).ok());
  ASSERT_TRUE(write_str_list(t, "one", {"x"}).ok());
  ASSERT_TRUE(write_str_list(t, "two", {"x", "y"}).ok());
  doc.open("[empty]");
  // Written after two tables were opened, yet it must come out above them with the other top-level
  // lines.
  ASSERT_TRUE(write_u8(top, "b", 255).ok());
  EXPECT_EQ(doc.text(),
            "a = true\nb = 255\n\n[t]\nnone = []\none = [\"x\"]\ntwo = [\n    \"x\",\n    \"y\",\n]\n\n[empty]\n");

  // With no top-level lines the text must start at the first header, without an empty line before
  // it.
  TomlDocument headless;
  headless.open("[first]");
  headless.open("[second]");
  EXPECT_EQ(headless.text(), "[first]\n\n[second]\n");
}

TEST(TomlOut, PathsMustBeUtf8) {
  TomlTable t;
  auto refused = write_path(t, "p", std::string("a\xff"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_TRUE(t.body.empty());
  ASSERT_TRUE(write_path(t, "p", "C:\\games").ok());
  EXPECT_EQ(t.body, "p = 'C:\\games'\n");
}

}  // namespace
}  // namespace varnok::client::config
