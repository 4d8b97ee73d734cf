// The mods' presentation calls: particle bursts and badges over entities,
// sounds and loops, and the day clock. Nothing here is simulated; each call
// picks the connected players who should be told and queues what they must
// receive, answering how many players that was.
#pragma once

#include <memory>

#include "core/script/ports/particle_port.h"
#include "core/script/ports/sound_clock_port.h"
#include "server/entity/server_entities.h"
#include "server/state/shared_state.h"
#include "server/world/rw_guarded.h"

namespace varnok::host {

using SharedEntities = RwGuarded<ServerEntities>;

class ParticleHost final : public script::ParticlePort {
 public:
  ParticleHost(std::shared_ptr<SharedState> shared, std::shared_ptr<SharedEntities> entities)
      : shared_(std::move(shared)), entities_(std::move(entities)) {}

  // Players in the burst's domain and radius whose burst queue had room.
  uint32_t emit_particles(const ParticleSpec& burst) override;
  // Players in the entity's domain and within the radius of it.
  uint32_t show_over(const BadgeSpec& badge) override;

 private:
  std::shared_ptr<SharedState> shared_;
  std::shared_ptr<SharedEntities> entities_;
};

class SoundClockHost final : public script::SoundClockPort {
 public:
  explicit SoundClockHost(std::shared_ptr<SharedState> shared) : shared_(std::move(shared)) {}

  // Only players in `domain` hear a positioned sound.
  uint32_t play_sound(const PlaySpec& spec) override;
  uint32_t play_loop(const LoopSpec& spec) override;
  // The fraction of the day; none while no sky sets a day length.
  std::optional<double> time_of_day() override;
  // Moves the clock to `fraction` of the day and tells every player at once.
  bool set_time_of_day(double fraction) override;
  uint32_t stop_loop(const StopLoopSpec& spec) override;

 private:
  std::shared_ptr<SharedState> shared_;
};

}  // namespace varnok::host
