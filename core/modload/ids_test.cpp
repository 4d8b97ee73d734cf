/*
 * Pins down the id rule, the splitting of dependency entries and the Unicode trimming that the
 * splitting rests on.
 */
#include "core/modload/ids.h"

#include <gtest/gtest.h>

#include "core/modload/unicode.h"

namespace varnok::modload::manifest {
namespace {

TEST(ModId, FollowsTheLowercaseIdRule) {
  for (const char* id : {"my_mod", "a", "a1_", "z9", "core_ui"}) EXPECT_TRUE(is_valid_id(id)) << id;
  // "modX" and "mod-x" show that later characters are held to the rule too, not just the first.
  for (const char* id :
       {"My_mod", "_mod", "1mod", "mod-x", "core:x", "", "my mod", "mod.x", "caf\xC3\xA9", "A", "modX"})
    EXPECT_FALSE(is_valid_id(id)) << id;
}

TEST(DependencyEntry, SplitsAtTheFirstUnicodeWhiteSpace) {
  struct Case {
    const char* entry;
    const char* id;  // null: the entry does not split
    std::size_t comparators;
  };
  // "core>=0.1" has no white space, so all of it is taken as the id and fails on `>`. In "core
  // >=0.1 <2" only the first gap splits, and the rest does not parse without a comma. The literal
  // after "\x80" is broken in two because the `c` of "core" would otherwise be read as another hex
  // digit.
  const Case cases[] = {
      {"core", "core", 1},
      {"core >=0.1", "core", 1},
      {" core  >=0.1, <2 ", "core", 2},
      {"core\t^1.2", "core", 1},
      {"\xE3\x80\x80"
       "core\xC2\xA0"
       "~1.2\xE2\x80\xA8",
       "core", 1},  // ideographic space, NBSP, line separator
      {"core >= 0.1 , < 2", "core", 2},
      {"core>=0.1", nullptr, 0},
      {"", nullptr, 0},
      {"   ", nullptr, 0},
      {"Core >=0.1", nullptr, 0},
      {"core latest", nullptr, 0},
      {"core >=0.1 <2", nullptr, 0},
      {"core 0.1,", nullptr, 0},
  };
  for (const Case& c : cases) {
    auto split = parse_requirement(c.entry);
    if (c.id == nullptr) {
      EXPECT_FALSE(split) << c.entry;
      continue;
    }
    // Stops the test here, since the next lines dereference `split`.
    ASSERT_TRUE(split) << c.entry;
    EXPECT_EQ(split->first, c.id);
    EXPECT_EQ(split->second.comparators.size(), c.comparators) << c.entry;
  }
  // No white space stands for "*", which matches any release.
  auto bare = parse_requirement("core");
  EXPECT_EQ(bare->second.comparators[0].op, semver::Comparator::Op::Wildcard);
}

TEST(UnicodeText, TrimsUnicodeWhiteSpace) {
  // The em space and space in front and the tab and U+0085 behind are removed; the inner space
  // stays.
  EXPECT_EQ(trim_white_space("\xE2\x80\x83 x y\t\xC2\x85"), "x y");
  EXPECT_EQ(trim_white_space("\xC2\xA0"), "");
  EXPECT_EQ(trim_white_space("\xFF x \xFF"), "\xFF x \xFF");  // stray bytes are not white space
}

}  // namespace
}  // namespace varnok::modload::manifest
