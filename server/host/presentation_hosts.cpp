#include "server/host/presentation_hosts.h"

#include <cmath>
#include <limits>

#include "server/host/wire_records.h"

namespace varnok::host {

uint32_t ParticleHost::emit_particles(const ParticleSpec& burst) {
  const wire::ParticleBurst wire_burst = particle_burst(burst);
  uint32_t told = 0;
  for (const PlayerUuid& player : shared_->players_within(burst.domain, burst.position, burst.radius, burst.player)) {
    if (shared_->push_particle_burst(player, wire_burst)) ++told;
  }
  return told;
}

uint32_t ParticleHost::show_over(const BadgeSpec& badge) {
  std::string domain;
  std::array<double, 3> at{};
  {
    auto entities = entities_->read();
    if (!entities.ok()) return 0;
    const Entity* entity = (*entities)->get(badge.entity);
    if (entity == nullptr) return 0;
    domain = std::string((*entities)->domain_of(badge.entity));
    const std::array<int32_t, 3> chunk{entity->chunk.x, entity->chunk.y, entity->chunk.z};
    for (int i = 0; i < 3; ++i) at[i] = static_cast<double>(chunk[i]) * 16.0 + entity->offset[i] / 3.0;
  }
  const wire::ServerMessage::ShowOver message = host::show_over(badge);
  uint32_t told = 0;
  for (const PlayerUuid& player : shared_->players_within(domain, at, badge.radius, badge.player)) {
    if (shared_->push_show_over(player, message)) ++told;
  }
  return told;
}

namespace {

// Every player in the domain and radius gets a copy; an outbox that
// overflowed still counts, as the player was told.
uint32_t send_at(SharedState& shared, std::string_view domain, const std::array<double, 3>& pos, float radius,
                 const std::optional<PlayerUuid>& only, const wire::ServerMessage& message) {
  return shared.send_within_radius(domain, pos, radius, only, message);
}

}  // namespace

uint32_t SoundClockHost::play_sound(const PlaySpec& spec) {
  const wire::ServerMessage message{host::play_sound(spec)};
  return send_at(*shared_, spec.domain, spec.pos, spec.radius, spec.player, message);
}

uint32_t SoundClockHost::play_loop(const LoopSpec& spec) {
  const wire::ServerMessage message{host::play_loop(spec)};
  if (spec.everywhere) return shared_->send_to_players(message, spec.player);
  return send_at(*shared_, spec.domain, spec.pos, spec.radius, spec.player, message);
}

uint32_t SoundClockHost::stop_loop(const StopLoopSpec& spec) {
  const wire::ServerMessage message{wire::ServerMessage::StopLoop{.id = spec.id, .fade_ticks = spec.fade_ticks}};
  return shared_->send_to_players(message, spec.player);
}

std::optional<double> SoundClockHost::time_of_day() {
  const uint32_t day = shared_->tables.sky_table.day_length_ticks();
  if (day == 0) return std::nullopt;
  return static_cast<double>(static_cast<float>(shared_->sky_clock.load()) / static_cast<float>(day));
}

bool SoundClockHost::set_time_of_day(double fraction) {
  const uint32_t day = shared_->tables.sky_table.day_length_ticks();
  if (day == 0 || !std::isfinite(fraction)) return false;
  double part = std::fmod(fraction, 1.0);
  if (part < 0) part += 1.0;
  const double scaled = part * static_cast<double>(day);
  const uint64_t ticks = scaled >= static_cast<double>(std::numeric_limits<uint64_t>::max())
                             ? std::numeric_limits<uint64_t>::max()
                             : static_cast<uint64_t>(scaled);
  const uint64_t clock = ticks % day;
  shared_->sky_clock.store(clock);
  const wire::ServerMessage message{
      wire::ServerMessage::TimeOfDay{static_cast<float>(clock) / static_cast<float>(day)}};
  shared_->send_to_players(message, std::nullopt);
  return true;
}

}  // namespace varnok::host
