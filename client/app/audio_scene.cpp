// The frame's sound: the listener follows the camera, and the sound messages
// that arrived since the last frame are played out in arrival order, each
// placed by its distance and direction from the listener.
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>

#include "client/app/app.h"
#include "client/app/scene.h"
#include "client/app/sound_port.h"

namespace varnok::client {

namespace {

// A tick is 50 ms, so 20 ticks fade over one second. The count is widened to 64 bits first, since
// a large one times 50 would wrap in 32.
audio::Audio::Duration fade_of(uint32_t ticks) { return std::chrono::milliseconds(int64_t{ticks} * 50); }

}  // namespace

// Gain and pan come from audio::spatial; only the shade is worked out here. Two blocks away in a
// radius of 8 it is (1 - 2/8) * 0.75 + 0.25 = 0.8125, whatever the volume.
PlacedSound placed_sound(const std::array<double, 3>& listener, const std::array<float, 3>& forward,
                         const std::array<float, 3>& right, const std::array<double, 3>& source, float radius,
                         float volume) {
  const audio::EmitterPlacement placement{true, source, radius, volume};
  const audio::Spatial heard = audio::spatial(listener, forward, right, placement);
  // Subtracted as doubles and narrowed after, so that places far from the origin keep their fine
  // differences.
  const auto dx = static_cast<float>(source[0] - listener[0]);
  const auto dy = static_cast<float>(source[1] - listener[1]);
  const auto dz = static_cast<float>(source[2] - listener[2]);
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Written as negations so that a NaN radius or distance also ends here, ahead of the division by
  // radius. A source exactly at the radius is silent too.
  if (!(radius > 0.0f) || !(distance < radius)) return {};
  // Farther sounds are duller, down to a quarter at the edge of the radius.
  const float shade = distance < 0.5f ? 1.0f : (1.0f - distance / radius) * 0.75f + 0.25f;
  return {heard.gain, heard.pan, shade};
}

void App::update_audio() {
  std::deque<SoundEvent> events;
  // Taken before a port is looked for: without one the messages are dropped, not piled up for a
  // later frame.
  events.swap(pushed.sound_events);
  std::optional<AudioSound> facade;
  SoundPort* out = sound;
  // A port set on the App wins over the audio device. The wrapper lives in facade, which has to
  // outlast the loop below.
  if (out == nullptr && audio != nullptr) out = &facade.emplace(*audio);
  if (out == nullptr) return;

  const std::array<double, 3> listener{static_cast<double>(camera_chunk.x) * 16.0 + camera_offset[0],
                                       static_cast<double>(camera_chunk.y) * 16.0 + camera_offset[1],
                                       static_cast<double>(camera_chunk.z) * 16.0 + camera_offset[2]};
  const std::array<float, 3> forward = view_forward(yaw, pitch);
  const std::array<float, 3> right = view_right(yaw, pitch);
  out->update_emitters(listener, forward, right);

  const auto params = [&](const std::array<double, 3>& at, float radius, float volume) {
    const PlacedSound p = placed_sound(listener, forward, right, at, radius, volume);
    return audio::PlayParams{p.volume, p.pan, p.shade};
  };
  for (const SoundEvent& event : events) {
    std::visit(
        [&](const auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, wire::ServerMessage::PlaySound>) {
            std::array<double, 3> at = m.position;
            // A sound that follows an entity starts where the entity was last reported.
            if (m.follow) {
              auto e = entities.entries.find(*m.follow);
              if (e != entities.entries.end() && !e->second.track.entries.empty()) {
                const Snapshot& last = e->second.track.entries.back();
                for (int a = 0; a < 3; ++a) {
                  // Chunks are 16 blocks wide and offsets count cells, three to a block: chunk 1
                  // with offset 6 is at 16 + 2 = 18.
                  at[a] = static_cast<double>(last.chunk[a]) * 16.0 + static_cast<double>(last.offset[a]) / 3.0;
                }
              }
            }
            out->play(m.sound, audio::Bus::Effects, params(at, m.radius, m.gain));
          } else if constexpr (std::is_same_v<M, wire::ServerMessage::PlayLoop>) {
            const audio::EmitterPlacement placement{!m.everywhere, m.position, m.radius, m.gain};
            if (m.everywhere) {
              // Played at its plain gain, centred and undulled. params() would measure a distance
              // that means nothing here, and would silence a loop whose radius is 0.
              out->set_emitter(m.id, m.sound, audio::Bus::Ambient, audio::PlayParams{m.gain, 0.0f, 1.0f}, placement,
                               fade_of(m.fade_ticks));
            } else {
              out->set_emitter(m.id, m.sound, audio::Bus::Effects, params(m.position, m.radius, m.gain), placement,
                               fade_of(m.fade_ticks));
            }
          } else {
            // Whatever is neither PlaySound nor PlayLoop lands here, so a further message type in
            // the variant needs its own branch above.
            out->stop_emitter(m.id, fade_of(m.fade_ticks));
          }
        },
        event);
  }
}

}  // namespace varnok::client
