// What a mod's presentation records become on the wire. The script API has
// already clamped every record; these only carry the fields a client needs.
#pragma once

#include "core/lightning.h"
#include "core/particles.h"
#include "core/script/api/sound.h"
#include "core/sky_effects.h"
#include "core/wire/server_message.h"

namespace varnok::host {

wire::SkyModifierState sky_modifier_state(const SkyModifier& modifier);
wire::PrecipitationEmitter precipitation_emitter(const Precipitation& precipitation);
wire::RainbowState rainbow_state(const Rainbow& rainbow);
wire::CloudState cloud_state(const CloudsSpec& clouds);
wire::CloudGrid cloud_grid(const CloudMapSpec& map);
// The flash's presentation; where it is and who sees it stay on the server.
wire::ServerMessage::Flash flash_message(const FlashSpec& flash);
wire::LightningBolt lightning_bolt(const LightningSpec& strike);
wire::ParticleBurst particle_burst(const ParticleSpec& burst);
wire::ServerMessage::ShowOver show_over(const BadgeSpec& badge);
wire::ServerMessage::PlaySound play_sound(const PlaySpec& spec);
wire::ServerMessage::PlayLoop play_loop(const LoopSpec& spec);

}  // namespace varnok::host
