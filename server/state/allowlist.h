// Who may join while the switch is on. The shared state holds the live list;
// the protocol session reads it during a login step.
#pragma once

#include <set>

#include "core/identity/uuid.h"

namespace varnok {

struct Allowlist {
  bool on = false;
  std::set<PlayerUuid> players;
};

}  // namespace varnok
