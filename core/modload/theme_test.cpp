/*
 * Pins down the exact wording and precedence of `Theme::validate` and the values
 * `parse_hex_colour` produces. Both tests are table driven, so a new rule mostly needs a new row.
 */
#include "core/modload/theme.h"

#include <gtest/gtest.h>

namespace varnok::modload {
namespace {

// These endings repeat the ones in `validate` character for character; rewording a message there
// means changing it here too.
const char* const kNotSent = " is not a kind of file clients are sent";
const char* const kOutside = " must be inside the mod's own directory";
const char* const kNotColour = " is not `#rrggbb` or `#rrggbbaa`";

TEST(ThemeValidate, ReportsTheFirstBrokenKeyInItsForm) {
  struct Case {
    Theme theme;
    std::optional<std::string> reason;
  };
  // Each helper sets a single key and leaves the others unset, so only that key can be at fault.
  auto font = [](std::string v) { return Theme{.font = std::move(v)}; };
  auto button = [](std::string v) { return Theme{.button = std::move(v)}; };
  auto accent = [](std::string v) { return Theme{.colours = {.accent = std::move(v)}}; };
  // No reason means the theme must pass. The accepted paths show that "." and empty components are
  // harmless and that an upper-case extension counts. The refused ones cover both separators, a
  // drive prefix and a ".." in the middle of a path.
  const Case cases[] = {
      {Theme{}, std::nullopt},
      {font("fonts/Title.TTF"), std::nullopt},
      {button("art/./button.png"), std::nullopt},
      {button("art//button.png"), std::nullopt},
      {font("../shared/title.ttf"), std::string("`font = \"../shared/title.ttf\"`") + kOutside},
      {Theme{.sheet = "art/frame.bmp"}, std::string("`sheet = \"art/frame.bmp\"`") + kNotSent},
      {Theme{.sheet = "art/frame"}, std::string("`sheet = \"art/frame\"`") + kNotSent},
      {Theme{.sheet = ".png"}, std::string("`sheet = \".png\"`") + kNotSent},
      {button("/art/button.png"), std::string("`button = \"/art/button.png\"`") + kOutside},
      {button("\\art\\button.png"), std::string("`button = \"\\art\\button.png\"`") + kOutside},
      {button("C:art/button.png"), std::string("`button = \"C:art/button.png\"`") + kOutside},
      {button("art/../../button.png"), std::string("`button = \"art/../../button.png\"`") + kOutside},
      {button("art\\..\\button.png"), std::string("`button = \"art\\..\\button.png\"`") + kOutside},
      // The kind check comes first, so these never reach the inside check.
      {Theme{.text_font = ""}, std::string("`text_font = \"\"`") + kNotSent},
      {font("fonts/.."), std::string("`font = \"fonts/..\"`") + kNotSent},
      // Key order decides which fault is reported; files before colours.
      {Theme{.font = "../a.ttf", .sheet = "x.bmp"}, std::string("`font = \"../a.ttf\"`") + kOutside},
      {Theme{.font = "x.bmp", .colours = {.text = "red"}}, std::string("`font = \"x.bmp\"`") + kNotSent},
      {accent("#ff8800"), std::nullopt},
      {accent("#FF8800FF"), std::nullopt},
      {accent("orange"), std::string("`colours.accent = \"orange\"`") + kNotColour},
      {accent("#fff"), std::string("`colours.accent = \"#fff\"`") + kNotColour},
      {accent("ff8800"), std::string("`colours.accent = \"ff8800\"`") + kNotColour},
      {Theme{.colours = {.text = "#12345", .accent = "x"}}, std::string("`colours.text = \"#12345\"`") + kNotColour},
  };
  for (const Case& c : cases) {
    auto checked = c.theme.validate();
    if (!c.reason) {
      EXPECT_TRUE(checked.ok()) << checked.error();
    } else {
      // Must be an ASSERT: it leaves the test before `error()` is read from a result that holds
      // none.
      ASSERT_FALSE(checked.ok()) << *c.reason;
      EXPECT_EQ(checked.error(), *c.reason);
    }
  }
}

TEST(HexColour, ParsesSixOrEightDigitsAfterTheNumberSign) {
  using Rgba = std::array<std::uint8_t, 4>;
  // 0x88 is 8 * 16 + 8 = 136, and the alpha left out becomes 255.
  EXPECT_EQ(manifest::parse_hex_colour("#ff8800"), (Rgba{255, 136, 0, 255}));
  EXPECT_EQ(manifest::parse_hex_colour("#FF880080"), (Rgba{255, 136, 0, 128}));
  EXPECT_EQ(manifest::parse_hex_colour("#0a0B0c0D"), (Rgba{10, 11, 12, 13}));
  // Most rows fail on length or the missing number sign. "#ff88g0", "#+f8800" and "#ff8800-1" have
  // an accepted length and must fail on a digit; a general number parser might take the signs in
  // the last two.
  for (const char* bad :
       {"#fff", "ff8800", "#ff880", "#ff88g0", " #ff8800", "#ff8800 ", "#ff88008", "", "#", "#+f8800", "#ff8800-1"})
    EXPECT_FALSE(manifest::parse_hex_colour(bad)) << bad;
}

}  // namespace
}  // namespace varnok::modload
