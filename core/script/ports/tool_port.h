#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/identity/uuid.h"

namespace varnok::script {

class ToolPort {
 public:
  virtual ~ToolPort() = default;

  // The tool the player has chosen; none for a bare hand or a player not here.
  virtual std::optional<std::string> get_tool(const PlayerUuid& player) = 0;
  // None is a bare hand. Whether the player is connected and the tool was set.
  virtual bool set_tool(const PlayerUuid& player, std::optional<std::string_view> tool) = 0;
};

}  // namespace varnok::script
