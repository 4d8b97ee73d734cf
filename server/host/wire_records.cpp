/*
 * Turns the presentation records that mods fill in into the states and messages a client receives,
 * copying field by field. The functions hold no state, check nothing and change no value, so a
 * number that is out of range in the record goes out exactly as it came in. They can be called in
 * any order, and they stand alone except that the precipitation emitter builds its nested burst
 * with the conversion a single burst uses.
 */
#include "server/host/wire_records.h"

namespace varnok::host {

// Designated initialisers must follow the order in which the target struct declares its fields,
// here and in the functions below. A field left out of the list still compiles and takes its
// default, so a field added to the record has to be added here by hand.
wire::SkyModifierState sky_modifier_state(const SkyModifier& m) {
  return {.intensity = m.intensity,
          .sky = m.sky,
          .sky_mix = m.sky_mix,
          .fog_distance = m.fog_distance,
          .saturation = m.saturation,
          .stars = m.stars,
          .light_floor = m.light_floor,
          .ease_ticks = m.ease_ticks};
}

// The particle part goes through particle_burst, so a burst field added there reaches
// precipitation as well.
wire::PrecipitationEmitter precipitation_emitter(const Precipitation& p) {
  return {.burst = particle_burst(p.particle), .rate = p.rate, .above = p.above, .ease_ticks = p.ease_ticks};
}

wire::RainbowState rainbow_state(const Rainbow& r) { return {.intensity = r.intensity, .ease_ticks = r.ease_ticks}; }

wire::CloudState cloud_state(const CloudsSpec& c) {
  return {.cover = c.cover,
          .darkness = c.darkness,
          .base = c.base,
          .ease_ticks = c.ease_ticks,
          .stratocumulus = c.stratocumulus,
          .altocumulus = c.altocumulus,
          .cumulonimbus = c.cumulonimbus};
}

wire::CloudGrid cloud_grid(const CloudMapSpec& m) {
  return {.origin_x = m.origin_x,
          .origin_z = m.origin_z,
          .cell = m.cell,
          .size = m.size,
          .cover = m.cover,
          .darkness = m.darkness,
          .stratocumulus = m.stratocumulus,
          .altocumulus = m.altocumulus,
          .cumulonimbus = m.cumulonimbus};
}

wire::ServerMessage::Flash flash_message(const FlashSpec& f) {
  return {.intensity = f.intensity, .colour = f.colour, .attack_ticks = f.attack_ticks, .decay_ticks = f.decay_ticks};
}

wire::LightningBolt lightning_bolt(const LightningSpec& s) {
  return {.from = s.from,
          .to = s.to,
          .seed = s.seed,
          .colour = s.colour,
          .width = s.width,
          .branches = s.branches,
          .ticks = s.ticks};
}

wire::ParticleBurst particle_burst(const ParticleSpec& b) {
  return {.position = b.position,
          .count = b.count,
          .colour = b.colour,
          .size = b.size,
          .lifetime = b.lifetime,
          .velocity = b.velocity,
          .spread = b.spread,
          .area = b.area,
          .gravity = b.gravity,
          .collide = b.collide,
          .texture = b.texture};
}

wire::ServerMessage::ShowOver show_over(const BadgeSpec& b) {
  return {.entity = b.entity,
          .picture = b.picture,
          .count = b.count,
          .seconds = b.seconds,
          .size = b.size,
          .colour = b.colour};
}

// Two fields change name on the way: `pos` becomes `position`, and `entity` becomes `follow`.
wire::ServerMessage::PlaySound play_sound(const PlaySpec& s) {
  return {.sound = s.sound, .position = s.pos, .radius = s.radius, .gain = s.gain, .follow = s.entity};
}

// Carries an `id`, `everywhere` and `fade_ticks`, which play_sound does not have, and no entity to
// follow.
wire::ServerMessage::PlayLoop play_loop(const LoopSpec& s) {
  return {.id = s.id,
          .sound = s.sound,
          .position = s.pos,
          .radius = s.radius,
          .gain = s.gain,
          .everywhere = s.everywhere,
          .fade_ticks = s.fade_ticks};
}

}  // namespace varnok::host
