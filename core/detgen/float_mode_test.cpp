/*
 * Runs check_float_mode on the ordinary test thread and on threads whose SSE control register has
 * been changed first, and compares the panic text in full. The check returns nothing, so a pass
 * shows up as the absence of a captured message.
 */
#include "core/detgen/float_mode.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <optional>
#include <string>

#include "core/panic.h"

namespace varnok::detgen {
namespace {

TEST(FloatMode, DefaultThreadPasses) {
  EXPECT_EQ(catch_panic([] { check_float_mode(); }), std::nullopt);
}

// The mode is per thread, so each case runs on its own thread.
TEST(FloatMode, FlushToZeroPanics) {
  constexpr unsigned kFlushToZero = 0x8000;
  constexpr unsigned kDenormalsAreZero = 0x0040;
  for (unsigned bits : {kFlushToZero, kFlushToZero | kDenormalsAreZero}) {
    OwnedThread t = OwnedThread::spawn("float-mode-test", [bits] {
      // The bits are OR-ed in, so the thread's rounding mode and exception masks stay as they
      // were. This must come before the check: 2^-126 halved is 2^-127, which flushing turns into
      // the 0x00000000 of the expected text.
      _mm_setcsr(_mm_getcsr() | bits);
      check_float_mode();
    });
    const std::optional<std::string> message = t.join();
    ASSERT_TRUE(message.has_value()) << bits;
    EXPECT_EQ(*message,
              "this thread's FPU is in flush-to-zero or denormals-are-zero mode: halving the smallest normal f32 "
              "gave 0x00000000, expected 0x00400000. Subnormal results are being silently replaced with zero, so "
              "simulation on this thread will NOT match other machines. Audio backends and GPU drivers set this "
              "mode process-wide; simulation must never run on a thread owned by one. See "
              "docs/float-determinism.md.");
  }
}

}  // namespace
}  // namespace varnok::detgen
