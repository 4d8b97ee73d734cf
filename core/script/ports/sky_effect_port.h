#pragma once

#include <cstdint>

#include "core/identity/uuid.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// The per-player setters replace the player's standing setting (null clears
// it) and answer whether the player is connected.
class SkyEffectPort {
 public:
  virtual ~SkyEffectPort() = default;

  virtual bool set_sky_modifier(const PlayerUuid& player, const SkyModifier* modifier) = 0;
  // How many players were told.
  virtual uint32_t flash(const FlashSpec& flash) = 0;
  virtual uint32_t lightning(const LightningSpec& strike) = 0;
  virtual bool set_precipitation(const PlayerUuid& player, const Precipitation* precipitation) = 0;
  virtual bool set_rainbow(const PlayerUuid& player, const Rainbow* rainbow) = 0;
  virtual bool set_clouds(const PlayerUuid& player, const CloudsSpec* clouds) = 0;
  virtual bool set_cloud_map(const PlayerUuid& player, const CloudMapSpec* map) = 0;
};

}  // namespace varnok::script
