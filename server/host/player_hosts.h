// What mods read and change of a connected player that is not its body: HUD
// values, the operator test, chat lines, the chosen tool and the inventory.
// All of it lives in the shared state and acts at once; none of it needs the
// world.
#pragma once

#include <memory>

#include "core/script/ports/inventory_port.h"
#include "core/script/ports/player_port.h"
#include "core/script/ports/tool_port.h"
#include "server/state/shared_state.h"

namespace varnok::host {

class PlayerHost final : public script::PlayerPort {
 public:
  explicit PlayerHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  bool set_hud(std::string_view mod_id, const PlayerUuid& player, const script::HudValues& values) override;
  // Whether the player is a configured operator, connected or not.
  bool is_operator(const PlayerUuid& player) override;
  // False for a player not connected and for a line the full queue dropped.
  bool chat_to(const PlayerUuid& player, std::string_view line) override;

 private:
  std::shared_ptr<SharedState> shared_;
};

class ToolHost final : public script::ToolPort {
 public:
  explicit ToolHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  std::optional<std::string> get_tool(const PlayerUuid& player) override;
  // A named tool must be registered; none (a bare hand) always suits.
  bool set_tool(const PlayerUuid& player, std::optional<std::string_view> tool) override;

 private:
  std::shared_ptr<SharedState> shared_;
};

class InventoryHost final : public script::InventoryPort {
 public:
  explicit InventoryHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  std::vector<Stack> inventory(const PlayerUuid& player, std::string_view view) override;
  uint32_t give(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                const Stack& stack) override;
  std::optional<Stack> held(const PlayerUuid& player) override;
  std::optional<Stack> slot(const PlayerUuid& player, std::string_view view, uint32_t slot) override;
  uint32_t take(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                const StackKey& what, uint32_t units) override;

 private:
  std::shared_ptr<SharedState> shared_;
};

}  // namespace varnok::host
