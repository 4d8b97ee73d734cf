#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/identity/uuid.h"

namespace varnok::script {

// One value a mod shows on a player's HUD: a number, a text or a flag.
using HudValue = std::variant<double, std::string, bool>;
// A mod's whole set for one player, by name.
using HudValues = std::map<std::string, HudValue, std::less<>>;

class PlayerPort {
 public:
  virtual ~PlayerPort() = default;

  // Replaces the mod's values for the player. Whether the player is connected.
  virtual bool set_hud(std::string_view mod_id, const PlayerUuid& player, const HudValues& values) = 0;
  virtual bool is_operator(const PlayerUuid& player) = 0;
  // Whether the player is connected and the line was queued.
  virtual bool chat_to(const PlayerUuid& player, std::string_view line) = 0;
};

}  // namespace varnok::script
