// What the engine keeps for a mod outside its VM is bounded per mod: a
// request past one of the mod's quotas is refused, and the mod's call fails
// with the refusal's text.
#pragma once

#include <cstdint>
#include <string>

namespace varnok::script {

struct QuotaRefusal {
  std::string quota;    // its name in the log, such as "live entities"
  uint64_t limit = 0;   // the most the mod may have
  std::string message;  // the error the mod's call raises
};

}  // namespace varnok::script
