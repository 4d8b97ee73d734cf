/*
 * Covers both halves of the option code: how a stored text becomes a value, and which reason a bad
 * declaration gets. Expected reasons are full strings, so they also fix the wording.
 */
#include "core/modload/world_option.h"

#include <gtest/gtest.h>

namespace varnok::modload {
namespace {

TEST(WorldOptionValue, FallsBackToTheDeclaredDefault) {
  WorldOption toggle{"o", "O", "", {}, 1};
  WorldOption off{"o", "O", "", {}, 0};
  WorldOption biome{"biome", "Biome", "", {"spindle", "savanna", "taiga"}, 1};
  WorldOption taiga_default{"biome", "Biome", "", {"spindle", "savanna", "taiga"}, 3};
  // This default and the next lie outside the list, which `check_world_option` would refuse;
  // `value_from_text` must still settle on the first option.
  WorldOption zero_default{"biome", "Biome", "", {"spindle", "savanna"}, 0};
  WorldOption past_end{"biome", "Biome", "", {"spindle", "savanna"}, 7};
  // Its option texts look like positions, to show that "2" is matched as text.
  WorldOption numbered{"n", "N", "", {"1", "2"}, 1};
  using V = WorldOptionValue;
  struct Case {
    const WorldOption* option;
    std::optional<std::string_view> text;
    V expected;
  };
  // The near misses "TRUE", " true" and "1" run against the toggle that defaults to off, so a
  // loose match would show up as on. Likewise "3" must not select the third biome.
  const Case cases[] = {
      {&toggle, std::nullopt, V::make_toggle(true)},
      {&toggle, "false", V::make_toggle(false)},
      {&off, "TRUE", V::make_toggle(false)},
      {&off, "true", V::make_toggle(true)},
      {&off, " true", V::make_toggle(false)},
      {&off, "1", V::make_toggle(false)},
      {&biome, std::nullopt, V::make_choice("spindle")},
      {&biome, "taiga", V::make_choice("taiga")},
      {&biome, "Taiga", V::make_choice("spindle")},
      {&biome, "3", V::make_choice("spindle")},
      {&taiga_default, "tundra", V::make_choice("taiga")},
      {&zero_default, std::nullopt, V::make_choice("spindle")},
      {&past_end, "", V::make_choice("spindle")},
      {&numbered, "2", V::make_choice("2")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.option->value_from_text(c.text), c.expected) << c.option->id << " " << c.text.value_or("(none)");
}

TEST(WorldOptionCheck, GivesTheFirstBrokenRulesReason) {
  const std::string one_based =
      "`default` is a one-based index into `options`, so it must be at least 1 and at most their count";
  struct Case {
    WorldOption entry;
    std::optional<std::string> reason;
  };
  // The entry with id "Biome" breaks the id, name, option text and default rules all at once, and
  // only the id reason may come back. The bytes E3 80 80 are U+3000, so that name is white space
  // throughout. Repeated option texts are allowed, as the row with two "a" options shows.
  const Case cases[] = {
      {{"biome", "Biome", "", {}, 1}, std::nullopt},
      {{"biome", "Biome", "", {"a", "a"}, 2}, std::nullopt},
      {{"biome", "Biome", "", {"only"}, 1}, std::nullopt},
      {{"Biome", "", "", {""}, 9},
       "ids must be lowercase, start with a letter, and contain only letters, digits and underscores"},
      {{"biome", " \t\xE3\x80\x80", "", {}, 1}, "it needs a `name` for the screen to show"},
      {{"biome", "Biome", "", {"a", "  "}, 0}, "an option's text cannot be empty"},
      {{"biome", "Biome", "", {"a", "b"}, 0}, one_based},
      {{"biome", "Biome", "", {"a", "b"}, 3}, one_based},
      {{"biome", "Biome", "", {}, 2}, "a toggle's `default` is 0 or 1"},
  };
  // Each entry is checked as a list of one, so the repeated-id rule cannot apply.
  for (const Case& c : cases) EXPECT_EQ(check_world_option({c.entry}, 0), c.reason) << c.entry.id;

  // Index 1 passes although "a" is repeated later; the repeat is reported at index 2.
  std::vector<WorldOption> twice = {{"a", "A", "", {}, 1}, {"b", "B", "", {}, 1}, {"a", "A2", "", {}, 0}};
  EXPECT_FALSE(check_world_option(twice, 1));
  EXPECT_EQ(check_world_option(twice, 2), "declared twice");
  std::vector<ManifestSetting> settings = {{"a", "A", "", {}, 1}, {"a", "A", "", {}, 1}};
  EXPECT_EQ(check_setting(settings, 1), "declared twice");
}

}  // namespace
}  // namespace varnok::modload
