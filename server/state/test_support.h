// Shared-state fixtures for tests: players named by a small number, and a way
// to poison one part the way a panicking holder would.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/panic.h"
#include "server/state/shared_state.h"

namespace varnok::testing {

inline PlayerUuid player(uint8_t n) {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = n;
  return PlayerUuid(bytes);
}

inline std::shared_ptr<SharedState> make_state(SharedTables tables = {}) {
  return std::make_shared<SharedState>(std::move(tables));
}

// Leaves `part` (a guarded value) poisoned: its holder panicked.
template <typename Part>
void poison(Part& part) {
  try {
    auto held = part.lock_ignoring_poison();
    panic("a holder of the part panicked");
  } catch (const Panic&) {
  }
}

}  // namespace varnok::testing
