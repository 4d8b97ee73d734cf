#include "server/host/sky_effect_host.h"

#include "server/host/wire_records.h"

namespace varnok::host {

namespace {

template <typename Wire, typename Spec, typename Convert>
std::optional<Wire> optional_of(const Spec* spec, Convert convert) {
  if (spec == nullptr) return std::nullopt;
  return convert(*spec);
}

}  // namespace

bool SkyEffectHost::set_sky_modifier(const PlayerUuid& player, const SkyModifier* modifier) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->set_sky_modifier(player, optional_of<wire::SkyModifierState>(modifier, sky_modifier_state));
}

bool SkyEffectHost::set_precipitation(const PlayerUuid& player, const Precipitation* precipitation) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->set_precipitation(player,
                                    optional_of<wire::PrecipitationEmitter>(precipitation, precipitation_emitter));
}

bool SkyEffectHost::set_rainbow(const PlayerUuid& player, const Rainbow* rainbow) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->set_rainbow(player, optional_of<wire::RainbowState>(rainbow, rainbow_state));
}

bool SkyEffectHost::set_clouds(const PlayerUuid& player, const CloudsSpec* clouds) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->set_clouds(player, optional_of<wire::CloudState>(clouds, cloud_state));
}

bool SkyEffectHost::set_cloud_map(const PlayerUuid& player, const CloudMapSpec* map) {
  if (!shared_->is_player_here(player)) return false;
  return shared_->set_cloud_map(player, optional_of<wire::CloudGrid>(map, cloud_grid));
}

uint32_t SkyEffectHost::flash(const FlashSpec& flash) {
  const wire::ServerMessage message{flash_message(flash)};
  return shared_->send_within_radius(flash.domain, flash.pos, flash.radius, flash.player, message);
}

uint32_t SkyEffectHost::lightning(const LightningSpec& strike) {
  const wire::ServerMessage message{wire::ServerMessage::Lightning{lightning_bolt(strike)}};
  return shared_->send_within_radius(strike.domain, strike.from, strike.radius, strike.player, message);
}

}  // namespace varnok::host
