/*
 * Pins down version parsing, precedence and requirement matching by feeding literal strings
 * through the public functions and checking the answers. Versions come first, with strings that
 * must survive a parse and print round trip and strings that must be refused. An ascending chain
 * then checks the ordering, and the requirement tests cover the comparator syntax before running
 * pairs of requirement and version through matches(). The tests share no state, so they can run in
 * any order.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok::semver {
namespace {

TEST(SemverVersion, ParsesTheFullGrammarAndPrintsItBack) {
  auto v = Version::parse("1.0.0-beta.1+build5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build5");
  EXPECT_EQ(v->to_string(), "1.0.0-beta.1+build5");

  // These sit at the edges of the grammar. A lone 0 is a legal pre-release identifier, hyphens may
  // stand anywhere inside one, build identifiers such as 001 may carry leading zeros, and
  // 18446744073709551615 is 2^64-1, the largest number that fits.
  for (const char* text : {"0.1.0", "0.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
                           "1.0.0+20130313144700", "1.0.0-alpha+001", "1.0.0+021", "18446744073709551615.0.0"}) {
    auto parsed = Version::parse(text);
    // ASSERT leaves the test at the first failure, so the dereference below never sees an empty
    // optional.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
}

TEST(SemverVersion, RefusesEverythingOutsideSemver2) {
  // Blanks are not trimmed here, unlike in a requirement, and partial versions such as "1.2" are
  // not versions at all. "1.2.3-01" fails because a numeric pre-release identifier takes no
  // leading zero, and 18446744073709551616 is one past the largest number.
  for (const char* text : {"",
                           "0.1",
                           "1",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a.",
                           "1.2.3-be_ta",
                           "1.2.3+b..c",
                           "1..3",
                           "-1.2.3",
                           "18446744073709551616.0.0",
                           "1.2.3-beta+",
                           "1.2.x"}) {
    EXPECT_FALSE(Version::parse(text)) << text;
  }
}

TEST(SemverVersion, PrecedenceFollowsTheSemverExampleChain) {
  // The order of this list is the expectation. beta.2 before beta.11 and 2.0.0 before 10.0.0 would
  // both fail if numbers were compared as text.
  std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                        "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                        "1.1.0",       "2.0.0",         "10.0.0"};
  // Neighbours are compared in both directions, so an ordering that answers "less" either way
  // round is caught too.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = *Version::parse(ascending[i]);
    auto b = *Version::parse(ascending[i + 1]);
    EXPECT_TRUE(compare_precedence(a, b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_precedence(b, a) > 0);
  }
  // Build metadata does not order; long numeric identifiers compare as numbers.
  EXPECT_TRUE(compare_precedence(*Version::parse("1.0.0+a"), *Version::parse("1.0.0+b")) == 0);
  // Neither identifier fits in 64 bits, so converting them to integers would fail, and plain text
  // order would put the leading 9 above the 1.
  EXPECT_TRUE(compare_precedence(*Version::parse("1.0.0-99999999999999999999999"),
                                 *Version::parse("1.0.0-100000000000000000000000")) < 0);
}

TEST(SemverRequirement, ParsesTheComparatorSyntax) {
  // Build metadata is accepted in a requirement, though Comparator has no field to keep it in.
  for (const char* text : {"*", ">=0.1", "^1.2", "~1.2", "=1.2.3", "1", ">= 0.1, <2", ">=0.1,<2", "<=1.2.3-beta.1",
                           ">1", "<1.0.0", "*, >=1", "=1.2.3+build"}) {
    EXPECT_TRUE(Requirement::parse(text)) << text;
  }
  // A blank does not separate comparators, a trailing comma leaves an empty one, "*" takes no
  // operator, and a pre-release needs all three numbers before it.
  for (const char* text : {"", " ", ",", ">=0.1,", ">=0.1 <2", "=>1", "1.2-beta", "01.2", "v1", "1.*", "1.2.3.4", ">=*",
                           "latest", "**", "1.2.3-"}) {
    EXPECT_FALSE(Requirement::parse(text)) << text;
  }
  auto two = Requirement::parse(" >=0.1 , < 2 ");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->comparators.size(), 2u);
  EXPECT_EQ(two->comparators[0].op, Comparator::Op::GreaterEq);
  EXPECT_EQ(two->comparators[1].op, Comparator::Op::Less);
  EXPECT_EQ(two->comparators[1].major, 2u);
  // A number left out stays absent rather than becoming 0, because matching depends on it: "=1"
  // accepts 1.5.0.
  EXPECT_FALSE(two->comparators[1].minor);
}

// One row of the matching table; both strings are parsed when the row is run.
struct MatchCase {
  const char* requirement;
  const char* version;
  bool matches;
};

TEST(SemverRequirement, MatchesAsCargoStyleRequirementsDo) {
  // Caret holds the leftmost non-zero number fixed: ^0.2.3 stops before 0.3.0 and ^0.0.3 admits
  // 0.0.3 alone, while ^0.0 takes any 0.0.x. In ">1.2" the partial version covers all of 1.2.x, so
  // 1.2.9 fails and 1.3.0 passes. No major lies above 18446744073709551615, so that row must be
  // false and not wrap round to 0. "<1.0.0" refuses 1.0.0-beta despite its lower precedence, since
  // the comparator names no pre-release.
  const MatchCase cases[] = {
      // bare and caret
      MatchCase{"1.2.3", "1.2.3", true},
      MatchCase{"1.2.3", "1.9.0", true},
      MatchCase{"1.2.3", "2.0.0", false},
      MatchCase{"1.2.3", "1.2.2", false},
      MatchCase{"^0.2.3", "0.2.9", true},
      MatchCase{"^0.2.3", "0.3.0", false},
      MatchCase{"^0.0.3", "0.0.3", true},
      MatchCase{"^0.0.3", "0.0.4", false},
      MatchCase{"^0.0", "0.0.7", true},
      MatchCase{"^0.0", "0.1.0", false},
      MatchCase{"^1", "1.9.9", true},
      MatchCase{"^0", "0.9.0", true},
      MatchCase{"^1.2", "1.1.0", false},
      MatchCase{"0.1", "0.1.5", true},
      MatchCase{"0.1", "0.2.0", false},
      // exact and partial exact
      MatchCase{"=1.2.3", "1.2.3", true},
      MatchCase{"=1.2.3", "1.2.4", false},
      MatchCase{"=1.2", "1.2.9", true},
      MatchCase{"=1", "1.5.0", true},
      MatchCase{"=1.2.3", "1.2.3+other", true},
      // comparisons with partial versions standing for their range
      MatchCase{">=0.1", "0.1.0", true},
      MatchCase{">=0.1", "1.0.0", true},
      MatchCase{">=0.1", "0.0.9", false},
      MatchCase{">1.2", "1.2.9", false},
      MatchCase{">1.2", "1.3.0", true},
      MatchCase{">1", "2.0.0", true},
      MatchCase{"<2", "1.99.0", true},
      MatchCase{"<2", "2.0.0", false},
      MatchCase{"<=1.2", "1.2.99", true},
      MatchCase{"<=1.2", "1.3.0", false},
      MatchCase{">=2", "1.0.0", false},
      MatchCase{">18446744073709551615", "18446744073709551615.9.9", false},
      // tilde
      MatchCase{"~1.2.3", "1.2.9", true},
      MatchCase{"~1.2.3", "1.3.0", false},
      MatchCase{"~1.2.3", "1.2.2", false},
      MatchCase{"~1.2", "1.2.0", true},
      MatchCase{"~1", "1.9.0", true},
      MatchCase{"~1", "2.0.0", false},
      // lists and the wildcard
      MatchCase{">=0.1, <2", "1.5.0", true},
      MatchCase{">=0.1, <2", "2.0.0", false},
      MatchCase{"*", "0.0.0", true},
      MatchCase{"*", "99.0.0", true},
      // pre-releases are matched only when a comparator opts into that exact release
      MatchCase{"*", "1.0.0-beta", false},
      MatchCase{">=0.1", "1.0.0-beta", false},
      MatchCase{">=1.0.0-alpha", "1.0.0-beta", true},
      MatchCase{">=1.0.0-beta", "1.0.0-alpha", false},
      MatchCase{">=1.0.0-alpha", "1.0.1-beta", false},
      MatchCase{">=1.0.0-alpha", "1.0.1", true},
      MatchCase{"=1.0.0-beta.1", "1.0.0-beta.1", true},
      MatchCase{"^1.0.0-beta", "1.0.0-beta.2", true},
      MatchCase{"^1.0.0-beta", "1.0.0", true},
      MatchCase{"<1.0.0", "1.0.0-beta", false},
  };
  for (const MatchCase& c : cases) {
    auto req = Requirement::parse(c.requirement);
    auto ver = Version::parse(c.version);
    // Stops the test on a row that does not parse, keeping a mistyped string apart from a wrong
    // match.
    ASSERT_TRUE(req && ver) << c.requirement << " vs " << c.version;
    EXPECT_EQ(req->matches(*ver), c.matches) << c.requirement << " vs " << c.version;
  }
}

}  // namespace
}  // namespace varnok::semver
