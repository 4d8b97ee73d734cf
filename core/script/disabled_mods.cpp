#include "core/script/disabled_mods.h"

namespace varnok::script {

void DisabledMods::disable(std::string_view mod_id) {
  auto ids = ids_.lock();
  if (!ids.ok()) return;
  (*ids)->emplace(mod_id);
}

bool DisabledMods::contains(std::string_view mod_id) {
  auto ids = ids_.lock();
  if (!ids.ok()) return false;
  return (*ids)->contains(mod_id);
}

std::vector<std::string> DisabledMods::snapshot() {
  auto ids = ids_.lock();
  if (!ids.ok()) return {};
  return std::vector<std::string>((*ids)->begin(), (*ids)->end());
}

}  // namespace varnok::script
