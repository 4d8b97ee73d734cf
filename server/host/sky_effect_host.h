// A mod's per-player sky and weather, and the one-off flashes and bolts it
// shows to the players near a point. Standing settings are kept in the shared
// state and sent once per change by the player's connection task; one-off
// effects go straight into the outboxes of the players they reach.
#pragma once

#include <memory>

#include "core/script/ports/sky_effect_port.h"
#include "server/state/shared_state.h"

namespace varnok::host {

class SkyEffectHost final : public script::SkyEffectPort {
 public:
  explicit SkyEffectHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  // The setters answer whether the player is connected and the value was kept.
  bool set_sky_modifier(const PlayerUuid& player, const SkyModifier* modifier) override;
  uint32_t flash(const FlashSpec& flash) override;
  uint32_t lightning(const LightningSpec& strike) override;
  bool set_precipitation(const PlayerUuid& player, const Precipitation* precipitation) override;
  bool set_rainbow(const PlayerUuid& player, const Rainbow* rainbow) override;
  bool set_clouds(const PlayerUuid& player, const CloudsSpec* clouds) override;
  bool set_cloud_map(const PlayerUuid& player, const CloudMapSpec* map) override;

 private:
  std::shared_ptr<SharedState> shared_;
};

}  // namespace varnok::host
