// Which players' inventories the save round writes: those whose inventories
// changed since a round last took them, and those the round under way holds
// (given back when it fails, so the next round writes them as they are then).
#pragma once

#include <cstdint>
#include <set>

#include "core/identity/uuid.h"

namespace varnok {

struct InventorySaves {
  std::set<PlayerUuid> marked;
  std::set<PlayerUuid> round;
  bool in_round = false;
  // Counts the rounds begun, as the container store does.
  uint64_t rounds = 0;
};

}  // namespace varnok
