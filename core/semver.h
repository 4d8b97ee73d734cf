// Semantic versions (SemVer 2.0.0) and the comparator requirement syntax that
// mod manifests use for their dependencies: ">=0.1", "^1.2", "~1.2", "=1.2.3",
// "*", several joined by commas.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers joined by dots, empty when none
  std::string build;  // build metadata, empty when none; plays no part in ordering

  // Exactly the SemVer 2.0.0 grammar: three numbers without leading zeros, then an
  // optional "-pre.release" and "+build.metadata". Numbers above 2^64-1 are refused.
  static std::optional<Version> parse(std::string_view text);

  // "1.0.0-beta.1+build5"
  std::string to_string() const;

  // Field-wise equality, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
};

// SemVer precedence: numbers, then pre-release (a release is above its pre-releases;
// numeric identifiers compare as numbers and below alphanumeric ones). Build
// metadata is ignored, so versions that differ only there compare equal.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

struct Comparator {
  enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
  Op op = Op::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;  // absent in a partial version such as "1"
  std::optional<std::uint64_t> patch;  // absent in "1" and "1.2"
  std::string pre;                     // only with a full version

  bool matches(const Version& v) const;
};

// One or more comparators, all of which must match. A version with a pre-release
// matches only when some comparator names the same major.minor.patch together with
// a pre-release of its own ("*" and ">=1.0" do not match 1.1.0-beta): pre-releases
// are opted into, never picked up by accident.
struct Requirement {
  std::vector<Comparator> comparators;

  // Comparators separated by commas, blanks allowed around operators and commas;
  // each is "*" or an optional operator (=, >, >=, <, <=, ~, ^; none means ^)
  // followed by "1", "1.2" or a full version.
  static std::optional<Requirement> parse(std::string_view text);

  bool matches(const Version& v) const;
};

}  // namespace varnok::semver
