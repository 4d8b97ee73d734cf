/*
 * Exercises cause chains and `VARNOK_TRY` through small functions that fail on chosen inputs. One
 * fails with the default error and one with a module error type; `doubled_sum` calls both, so its
 * tests cover plain propagation and conversion.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace varnok {
namespace {

struct ParseError {
  int line;
  Error to_error() const { return Error("bad line " + std::to_string(line)); }
};

Result<int> parse_positive(int v) {
  if (v < 0) return Error("negative value", Error("read from the test"));
  return v;
}

Result<int, ParseError> parse_line(int line) {
  // The number 7 differs from the argument 0, so a test that finds it knows it came from the error
  // itself.
  if (line == 0) return ParseError{7};
  return line * 2;
}

Result<int> doubled_sum(int a, int b) {
  int x = VARNOK_TRY(parse_positive(a));
  int y = VARNOK_TRY(parse_line(b));  // module error converts through to_error()
  return x + y;
}

Status check(bool good) {
  if (!good) return Error("check failed");
  return {};
}

Status run_check(bool good) {
  // There is no value to take, so the macro serves only for its early return.
  VARNOK_TRY(check(good));
  return {};
}

TEST(Error, PrintsMessageThenOneLinePerCause) {
  Error e = Error("inner cause").context("middle").context("outer");
  EXPECT_EQ(e.to_string(), "outer\n  caused by: middle\n  caused by: inner cause");
  EXPECT_EQ(e.one_line(), "outer: middle: inner cause");
  std::ostringstream os;
  os << Error("alone");
  EXPECT_EQ(os.str(), "alone");
}

TEST(Error, TryPropagatesAndConvertsErrors) {
  // 1 passes through and 2 is doubled to 4, hence 5.
  EXPECT_EQ(doubled_sum(1, 2).value(), 5);
  auto neg = doubled_sum(-1, 2);
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(neg.error().to_string(), "negative value\n  caused by: read from the test");
  auto bad = doubled_sum(1, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "bad line 7");
  EXPECT_TRUE(run_check(true).ok());
  EXPECT_EQ(run_check(false).error().message(), "check failed");
}

TEST(Error, ModuleErrorsStayMatchable) {
  auto r = parse_line(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().line, 7);
}

}  // namespace
}  // namespace varnok
