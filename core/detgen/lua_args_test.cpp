#include "core/detgen/lua_args.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace varnok::detgen {
namespace {

// Casting a double beyond the f32 range is undefined; the rounding an f32
// conversion performs must still be reproduced at the top of the range.
TEST(NearestF32, RoundsLikeAnF32ConversionAtTheEdges) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {0.1, 0.1f},
      {FLT_MAX, FLT_MAX},
      {0x1.fffffefffffffp127, FLT_MAX},  // just below halfway to 2^128
      {0x1.ffffffp127, kInf},            // the tie goes to the even 2^128
      {1e300, kInf},
      {-0x1.fffffefffffffp127, -FLT_MAX},
      {-0x1.ffffffp127, -kInf},
      {std::numeric_limits<double>::infinity(), kInf},
      {0x1p-150, 0.0f},  // halfway to the smallest subnormal: to even
      {0x1.8p-149, 0x1p-148f},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_f32(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(nearest_f32(std::nan(""))));
}

}  // namespace
}  // namespace varnok::detgen
