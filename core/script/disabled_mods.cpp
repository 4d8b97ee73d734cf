#include "core/script/disabled_mods.h"

namespace varnok::script {

void DisabledMods::disable(std::string_view mod_id, std::string_view reason) {
  auto ids = ids_.lock();
  if (!ids.ok()) return;
  auto [at, added] = (*ids)->try_emplace(std::string(mod_id), reason);
  if (!added && at->second.empty()) at->second = reason;
}

bool DisabledMods::contains(std::string_view mod_id) {
  auto ids = ids_.lock();
  if (!ids.ok()) return false;
  return (*ids)->contains(mod_id);
}

std::vector<std::string> DisabledMods::snapshot() {
  auto ids = ids_.lock();
  if (!ids.ok()) return {};
  std::vector<std::string> out;
  out.reserve((*ids)->size());
  for (const auto& [id, reason] : **ids) out.push_back(id);
  return out;
}

std::vector<DisabledMod> DisabledMods::entries() {
  auto ids = ids_.lock();
  if (!ids.ok()) return {};
  std::vector<DisabledMod> out;
  out.reserve((*ids)->size());
  for (const auto& [id, reason] : **ids) out.push_back({id, reason});
  return out;
}

void DisabledMods::set_reach(std::string vms) {
  std::lock_guard lock(reach_mutex_);
  reach_ = std::move(vms);
}

std::string DisabledMods::reach() {
  std::lock_guard lock(reach_mutex_);
  return reach_;
}

}  // namespace varnok::script
