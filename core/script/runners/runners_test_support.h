// Helpers shared by the hook runners' tests.
#pragma once

#include <array>
#include <cstdint>

#include "core/identity/uuid.h"

namespace varnok::script::testing {

// A player whose 32 bytes are all `fill`.
inline PlayerUuid uuid(uint8_t fill) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(fill);
  return PlayerUuid(bytes);
}

}  // namespace varnok::script::testing
