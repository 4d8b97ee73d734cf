/*
 * Forwards dialog questions to the dialog host and answers container questions under the store's
 * lock, treating a lock that fails as a player who holds nothing.
 */
#include "server/tick/open_forms.h"

#include "server/tick/joins.h"

namespace varnok::tick {

std::optional<std::string> HostOpenForms::owner_of(const PlayerUuid& player, std::string_view form) {
  return dialogs_->owner_of(player, form);
}

std::vector<HeldDialog> HostOpenForms::held_dialogs() {
  std::vector<HeldDialog> out;
  for (auto& [key, owner] : dialogs_->all()) out.push_back({key.first, key.second, std::move(owner)});
  return out;
}

void HostOpenForms::close_dialog(const PlayerUuid& player, std::string_view form) { dialogs_->forget(player, form); }

std::vector<std::string> HostOpenForms::containers_held(const PlayerUuid& player) {
  auto store = containers_->lock();
  if (!store.ok()) return {};
  return (*store)->held_by(player);
}

// The inventories lock stays held through the close, since the player's entry is passed on by
// iterator. The result is true only when something was closed, so a repeated call gives false.
bool HostOpenForms::close_containers(const PlayerUuid& player) {
  auto inventories = shared_->inventories.lock();
  if (!inventories.ok()) return false;
  auto inventory = (*inventories)->find(player);
  if (inventory == (*inventories)->end()) return false;
  auto store = containers_->lock();
  if (!store.ok()) return false;
  return !close_held_containers(**store, player, inventory->second).empty();
}

}  // namespace varnok::tick
