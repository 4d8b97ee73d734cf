#include "core/detgen/float_mode.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/panic.h"

namespace varnok::detgen {

namespace {

std::string hex_bits(uint32_t bits) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

}  // namespace

void check_float_mode() {
  constexpr uint32_t kExpected = 0x00400000;  // 2^-127, a subnormal
  // Read through a volatile so the product is computed on this thread at run
  // time, in whatever mode the thread is in, never folded by the compiler.
  volatile float smallest_normal = std::bit_cast<float>(uint32_t{0x00800000});
  const float half = smallest_normal * 0.5f;
  const uint32_t got = std::bit_cast<uint32_t>(half);
  if (got == kExpected) return;
  panic("this thread's FPU is in flush-to-zero or denormals-are-zero mode: halving the smallest normal f32 gave " +
        hex_bits(got) + ", expected " + hex_bits(kExpected) +
        ". Subnormal results are being silently replaced with zero, so simulation on this thread will NOT match "
        "other machines. Audio backends and GPU drivers set this mode process-wide; simulation must never run on "
        "a thread owned by one. See docs/float-determinism.md.");
}

}  // namespace varnok::detgen
