#include "server/host/player_hosts.h"

#include "core/inventory/inventory.h"

namespace varnok::host {

namespace {

wire::HudValue hud_value(const script::HudValue& value) {
  if (const double* number = std::get_if<double>(&value)) return {wire::HudValue::Number{*number}};
  if (const std::string* text = std::get_if<std::string>(&value)) return {wire::HudValue::Text{*text}};
  return {wire::HudValue::Flag{std::get<bool>(value)}};
}

}  // namespace

bool PlayerHost::set_hud(std::string_view mod_id, const PlayerUuid& player, const script::HudValues& values) {
  if (!shared_->is_player_here(player)) return false;
  std::map<std::string, wire::HudValue> converted;
  for (const auto& [name, value] : values) converted.emplace(name, hud_value(value));
  shared_->set_hud_values(player, std::string(mod_id), std::move(converted));
  return true;
}

bool PlayerHost::is_operator(const PlayerUuid& player) { return shared_->tables.operators.contains(player); }

bool PlayerHost::chat_to(const PlayerUuid& player, std::string_view line) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->push_chat_line(player, std::string(line));
}

std::optional<std::string> ToolHost::get_tool(const PlayerUuid& player) {
  auto players = shared_->players->lock();
  if (!players.ok()) return std::nullopt;
  auto it = (*players)->find(player);
  if (it == (*players)->end()) return std::nullopt;
  return it->second.held_tool;
}

bool ToolHost::set_tool(const PlayerUuid& player, std::optional<std::string_view> tool) {
  if (tool && !shared_->tables.tools.contains(*tool)) return false;
  if (auto players = shared_->players->lock(); !players.ok() || !(*players)->contains(player)) return false;
  shared_->set_held_tool(player, tool ? std::optional<std::string>(*tool) : std::nullopt);
  return true;
}

std::vector<Stack> InventoryHost::inventory(const PlayerUuid& player, std::string_view view) {
  return shared_->inventory_of(player, view);
}

uint32_t InventoryHost::give(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                             const Stack& stack) {
  return shared_->give_to_player(player, view, slot, stack);
}

std::optional<Stack> InventoryHost::held(const PlayerUuid& player) { return shared_->held_stacks(player).first; }

std::optional<Stack> InventoryHost::slot(const PlayerUuid& player, std::string_view view, uint32_t slot) {
  auto inventories = shared_->inventories.lock();
  if (!inventories.ok()) return std::nullopt;
  auto it = (*inventories)->find(player);
  if (it == (*inventories)->end()) return std::nullopt;
  const Slots* slots = it->second.view(view);
  if (slots == nullptr || slot >= slots->slots.size()) return std::nullopt;
  return slots->slots[slot];
}

uint32_t InventoryHost::take(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                             const StackKey& what, uint32_t units) {
  return shared_->take_from_player(player, view, slot, what, units);
}

}  // namespace varnok::host
