/*
 * Keeps the reasons by mod id under one lock and the shared notice under another, and hands out
 * copies, so callers use a result with neither lock held.
 */
#include "core/script/disabled_mods.h"

namespace varnok::script {

void DisabledMods::disable(std::string_view mod_id, std::string_view reason) {
  auto ids = ids_.lock();
  if (!ids.ok()) return;
  auto [at, added] = (*ids)->try_emplace(std::string(mod_id), reason);
  // An empty reason does not count as given: disabling `m` with none, then with "x", then with "y"
  // leaves "x".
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

void DisabledMods::set_notice(std::shared_ptr<DisableNotice> notice) {
  std::lock_guard lock(notice_mutex_);
  notice_ = std::move(notice);
}

std::shared_ptr<DisableNotice> DisabledMods::notice() {
  std::lock_guard lock(notice_mutex_);
  return notice_;
}

bool DisableNotice::first(std::string_view mod_id) {
  std::lock_guard lock(mutex_);
  // Insertion and answer happen under one lock, so of two threads asking about the same id exactly
  // one gets true.
  return told_.emplace(mod_id).second;
}

}  // namespace varnok::script
