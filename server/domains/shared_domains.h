// The live domains, shared between the simulation and the domain host behind
// a reader-writer lock.
#pragma once

#include <shared_mutex>

#include "core/domain.h"

namespace varnok {

struct SharedDomainRegistry {
  std::shared_mutex mutex;
  DomainRegistry registry;
};

}  // namespace varnok
