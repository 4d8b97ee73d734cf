#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/identity/uuid.h"
#include "core/inventory/stack.h"

namespace varnok::script {

// Slots are counted from 0 here; the `game` functions count from 1.
class InventoryPort {
 public:
  virtual ~InventoryPort() = default;

  // The view's contents, one entry per kind of stack; empty for an unknown
  // player or view.
  virtual std::vector<Stack> inventory(const PlayerUuid& player, std::string_view view) = 0;
  // The units that did not go in (all of them for a player not connected).
  virtual uint32_t give(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                        const Stack& stack) = 0;
  // The stack in the selected hotbar slot.
  virtual std::optional<Stack> held(const PlayerUuid& player) = 0;
  virtual std::optional<Stack> slot(const PlayerUuid& player, std::string_view view, uint32_t slot) = 0;
  // The units removed from stacks of exactly the kind `what`.
  virtual uint32_t take(const PlayerUuid& player, std::string_view view, std::optional<uint32_t> slot,
                        const StackKey& what, uint32_t units) = 0;
};

}  // namespace varnok::script
