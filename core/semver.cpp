/*
 * Parses versions and version requirements, orders versions by precedence and decides whether a
 * version meets a requirement. The take_ functions share one convention: they consume what they
 * read from the front of the string_view and report failure by none or false, upon which the
 * parsers give up on the whole text. A requirement is a comma-separated list of comparators that
 * must all match, each handled by the matches_ function for its operator. Pre-releases pass a
 * further check after that, and build metadata never affects ordering or matching.
 */
#include "core/semver.h"

#include <limits>

namespace varnok::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads a number without leading zeros from the front of `s`, advancing it.
std::optional<std::uint64_t> take_number(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // "0" is a number, "01" is not, and neither is an empty run of digits.
  if (n == 0 || (n > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t digit = static_cast<std::uint64_t>(s[i] - '0');
    // Checked before multiplying, as the product could already wrap. With value
    // 1844674407370955161 a next digit 5 just reaches the maximum and passes; a 6 lowers the limit
    // to ...160 and is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  s.remove_prefix(n);
  return value;
}

// Reads dot-separated identifiers from the front of `s` up to the first character
// that cannot belong to one. Pre-release numeric identifiers may not have leading zeros.
std::optional<std::string> take_identifiers(std::string_view& s, bool numeric_leading_zero_ok) {
  // Takes the whole run first, dots included, then checks it piece by piece; `s` moves only if
  // every piece is valid.
  std::size_t end = 0;
  while (end < s.size() && (is_ident_char(s[end]) || s[end] == '.')) ++end;
  std::string_view all = s.substr(0, end);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = all.find('.', start);
    std::string_view ident = all.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty run, a leading or trailing dot, and "a..b".
    if (ident.empty()) return std::nullopt;
    // Refuses "01" but lets "0" and "01a" pass, the latter because it is not purely numeric.
    if (!numeric_leading_zero_ok && ident.size() > 1 && ident[0] == '0') {
      bool numeric = true;
      for (char c : ident) numeric = numeric && is_digit(c);
      if (numeric) return std::nullopt;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  s.remove_prefix(end);
  return std::string(all);
}

// Pre-release and build parts after a full version; leaves `s` after them.
bool take_pre_and_build(std::string_view& s, std::string& pre, std::string& build) {
  // The pre-release must come first: once '+' is read, a '-' is just a character of the build
  // part. "-rc.1+5" gives pre "rc.1" and build "5".
  if (!s.empty() && s[0] == '-') {
    s.remove_prefix(1);
    auto p = take_identifiers(s, false);
    if (!p) return false;
    pre = std::move(*p);
  }
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    auto b = take_identifiers(s, true);
    if (!b) return false;
    build = std::move(*b);
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a);
  bool bn = all_digits(b);
  // Compared as text, so numeric identifiers need not fit any integer type: 9 is below 10 by
  // length, and equal lengths compare digit by digit.
  if (an && bn) {
    // Arbitrarily long numbers without leading zeros: longer is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters: "1" comes before "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    // A release ranks above every pre-release of the same numbers.
    if (a.empty() && b.empty()) return std::strong_ordering::equal;
    return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  while (true) {
    std::size_t da = a.find('.');
    std::size_t db = b.find('.');
    // The first differing identifier decides. On the last one find gives npos, and substr then
    // takes all that remains.
    auto order = compare_identifier(a.substr(0, da), b.substr(0, db));
    if (order != 0) return order;
    bool a_done = da == std::string_view::npos;
    bool b_done = db == std::string_view::npos;
    if (a_done || b_done) {
      if (a_done && b_done) return std::strong_ordering::equal;
      // With all shared identifiers equal, the shorter list ranks lower: "alpha" is below
      // "alpha.1".
      return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && is_blank(s[0])) s.remove_prefix(1);
}

// Reads one comparator and leaves `s` at what follows, which Requirement::parse checks. Minor and
// patch may be absent, but a dot must be followed by a number, so "1.*" is refused. Without an
// operator, `op` keeps the value Comparator starts with.
std::optional<Comparator> take_comparator(std::string_view& s) {
  Comparator c;
  if (!s.empty() && s[0] == '*') {
    s.remove_prefix(1);
    c.op = Comparator::Op::Wildcard;
    return c;
  }
  // The two-character operators are tried first; otherwise ">=1" would be read as ">" and then
  // fail at "=".
  if (s.starts_with(">=")) {
    c.op = Comparator::Op::GreaterEq, s.remove_prefix(2);
  } else if (s.starts_with("<=")) {
    c.op = Comparator::Op::LessEq, s.remove_prefix(2);
  } else if (!s.empty() && s[0] == '>') {
    c.op = Comparator::Op::Greater, s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '<') {
    c.op = Comparator::Op::Less, s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '=') {
    c.op = Comparator::Op::Exact, s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '~') {
    c.op = Comparator::Op::Tilde, s.remove_prefix(1);
  } else if (!s.empty() && s[0] == '^') {
    c.op = Comparator::Op::Caret, s.remove_prefix(1);
  }
  skip_blanks(s);
  auto major = take_number(s);
  if (!major) return std::nullopt;
  c.major = *major;
  // A partial comparator ends here with no pre-release part. In "1-rc" the "-rc" stays in `s`, and
  // the requirement is refused for lack of a comma.
  if (s.empty() || s[0] != '.') return c;
  s.remove_prefix(1);
  c.minor = take_number(s);
  if (!c.minor) return std::nullopt;
  if (s.empty() || s[0] != '.') return c;
  s.remove_prefix(1);
  c.patch = take_number(s);
  if (!c.patch) return std::nullopt;
  std::string build;  // accepted for symmetry with versions, and ignored as SemVer says
  if (!take_pre_and_build(s, c.pre, build)) return std::nullopt;
  return c;
}

bool matches_exact(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  // The pre-release must be identical text, but only for a full comparator; 1.2 matches each 1.2.x
  // whatever its pre-release. The version's build part is not looked at.
  return c.patch ? v.pre == c.pre : true;
}

// Whether v lies strictly above c; a partial c stands for its whole range.
bool matches_greater(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major > c.major;
  // The version lies inside the partial range, not above it: >1.2 refuses 1.2.9 and accepts 1.3.0.
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor > *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) > 0;
}

bool matches_less(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major < c.major;
  // Mirrors matches_greater: a partial comparator excludes its own range, so <1.2 refuses 1.2.0
  // and accepts 1.1.9.
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor < *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch < *c.patch;
  return compare_pre(v.pre, c.pre) < 0;
}

// ~1.2.3 is >=1.2.3, <1.3.0; ~1.2 is 1.2.*; ~1 is 1.*.
bool matches_tilde(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  // A higher patch settles it without looking at the pre-release, which counts only when the patch
  // numbers are equal.
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) >= 0;
}

// ^ keeps the leftmost non-zero number fixed: ^1.2.3 is >=1.2.3, <2.0.0; ^0.2.3 is
// >=0.2.3, <0.3.0; ^0.0.3 is =0.0.3; ^0.0 is 0.0.*; ^1 is 1.*.
bool matches_caret(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  if (!c.patch) {
    // With a non-zero major the minor may grow: ^1.2 accepts 1.5.0. With major 0 it is fixed.
    if (c.major > 0) return v.minor >= *c.minor;
    return v.minor == *c.minor;
  }
  if (c.major > 0) {
    // A higher minor is enough, whatever the patch: ^1.2.3 accepts 1.3.0.
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (v.patch != *c.patch) return v.patch > *c.patch;
  } else if (*c.minor > 0) {
    if (v.minor != *c.minor) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
  } else {
    if (v.minor != *c.minor || v.patch != *c.patch) return false;
  }
  // Reached only when all three numbers are equal, so ^1.2.3-beta accepts 1.2.3-rc and 1.2.3 but
  // not 1.2.3-alpha.
  return compare_pre(v.pre, c.pre) >= 0;
}

bool allows_pre_release_of(const Comparator& c, const Version& v) {
  // An absent minor or patch equals no number, so only a full comparator can admit a pre-release.
  return c.op != Comparator::Op::Wildcard && !c.pre.empty() && c.major == v.major && c.minor == v.minor &&
         c.patch == v.patch;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  std::string_view s = text;
  auto major = take_number(s);
  if (!major || s.empty() || s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  auto minor = take_number(s);
  if (!minor || s.empty() || s[0] != '.') return std::nullopt;
  s.remove_prefix(1);
  auto patch = take_number(s);
  if (!patch) return std::nullopt;
  if (!take_pre_and_build(s, v.pre, v.build) || !s.empty()) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Versions that differ only in build metadata compare as equal here.
std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  return compare_pre(a.pre, b.pre);
}

bool Comparator::matches(const Version& v) const {
  switch (op) {
    case Op::Exact:
      return matches_exact(*this, v);
    case Op::Greater:
      return matches_greater(*this, v);
    case Op::GreaterEq:
      // Both tests are needed for partial comparators: >=1.2 takes 1.2.0 from the exact test and
      // 1.3.0 from the greater one.
      return matches_exact(*this, v) || matches_greater(*this, v);
    case Op::Less:
      return matches_less(*this, v);
    case Op::LessEq:
      // The exact test covers the whole partial range, so <=1.2 accepts 1.2.9.
      return matches_exact(*this, v) || matches_less(*this, v);
    case Op::Tilde:
      return matches_tilde(*this, v);
    case Op::Caret:
      return matches_caret(*this, v);
    case Op::Wildcard:
      return true;
  }
  return false;
}

std::optional<Requirement> Requirement::parse(std::string_view text) {
  Requirement req;
  std::string_view s = text;
  while (true) {
    skip_blanks(s);
    auto c = take_comparator(s);
    // Empty text and a trailing comma both end here, as no comparator follows; a parsed
    // requirement therefore holds at least one.
    if (!c) return std::nullopt;
    req.comparators.push_back(std::move(*c));
    skip_blanks(s);
    if (s.empty()) return req;
    if (s[0] != ',') return std::nullopt;
    s.remove_prefix(1);
  }
}

bool Requirement::matches(const Version& v) const {
  for (const Comparator& c : comparators)
    if (!c.matches(v)) return false;
  // Releases are done at this point. A pre-release also needs a comparator that names a
  // pre-release of the same three numbers: >=1.0.0 refuses 1.1.0-rc.1, >=1.1.0-alpha accepts it,
  // and "*" alone accepts none.
  if (v.pre.empty()) return true;
  for (const Comparator& c : comparators)
    if (allows_pre_release_of(c, v)) return true;
  return false;
}

}  // namespace varnok::semver
