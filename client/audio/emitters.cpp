// Looping emitters: loops the server starts and stops by id, heard everywhere
// or placed in the world and followed by the listener every frame.
#include <algorithm>
#include <cmath>

#include "client/audio/mixer.h"
#include "core/log.h"

namespace varnok::client::audio {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "client::audio::mixer";
constexpr double kUpdateGlideSeconds = 0.080;
constexpr float kFadeInFloorDb = -60.0f;

// Glides shorter than 30 ms would click.
double glide_seconds(Audio::Duration fade) {
  return std::chrono::duration<double>(std::max<Audio::Duration>(fade, 30ms)).count();
}

}  // namespace

Spatial spatial(const Vec3d& listener, const Vec3f& forward, const Vec3f& right,
                const EmitterPlacement& placement) {
  const auto dx = static_cast<float>(placement.position[0] - listener[0]);
  const auto dy = static_cast<float>(placement.position[1] - listener[1]);
  const auto dz = static_cast<float>(placement.position[2] - listener[2]);
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Written so that a NaN radius or distance also lands here.
  if (!(placement.radius > 0.0f) || !(d < placement.radius)) return {};
  Spatial out;
  out.gain = clamp_gain(placement.gain * (1.0f - d / placement.radius));
  if (d < 0.5f) return out;
  const float ux = dx / d;
  const float uy = dy / d;
  const float uz = dz / d;
  const float ahead = ux * forward[0] + uy * forward[1] + uz * forward[2];
  const float side = ux * right[0] + uy * right[1] + uz * right[2];
  // Sounds straight ahead or behind pan less than the side alone says.
  out.pan = std::clamp((1.0f - 0.3f * std::fabs(ahead)) * side, -1.0f, 1.0f);
  if (std::isnan(out.pan)) out.pan = 0.0f;
  return out;
}

EmitterOutcome Audio::set_emitter(const std::string& id, const std::string& sound, Bus bus,
                                  PlayParams params, EmitterPlacement placement, Duration fade) {
  const auto found = sounds_.find(sound);
  if (found == sounds_.end()) {
    stop_emitter(id, 0ns);
    return EmitterOutcome::NotStarted;
  }
  const SoundEntry& entry = found->second;
  placement.gain = clamp_gain(placement.gain);
  // No test on the loudness: a loop may start silent and grow louder.
  const float target = entry.volume * (bus_gain(volumes, bus) * clamp_gain(params.volume));

  const auto running = emitters_.find(id);
  if (running != emitters_.end() && running->second.sound == sound && running->second.bus == bus) {
    Emitter& emitter = running->second;
    emitter.placement = placement;
    if (emitter.handle) {
      const double glide = glide_seconds(fade);
      mixer_->set_volume(*emitter.handle, amplitude_to_db(target), glide);
      mixer_->set_pan(*emitter.handle, params.pan, glide);
    }
    return EmitterOutcome::Moved;
  }

  stop_emitter(id, 0ns);
  const FrameBuffer& frames = frames_of(found->second);
  if (!frames) return EmitterOutcome::NotStarted;
  if (is_silent()) {
    // As many loops are recorded as a mixer would have voices for, so a stream of loops under
    // new ids holds no more without a device than with one.
    if (emitters_.size() >= VoiceMixer::kDefaultVoices) {
      log::debug(kTarget, "sound started",
                 {{"sound", sound}, {"loop", id}, {"bus", bus_name(bus)}, {"outcome", "no free voice"}});
      return EmitterOutcome::NotStarted;
    }
    emitters_.insert_or_assign(id, Emitter{placement, sound, bus, std::nullopt});
    log::debug(kTarget, "sound started",
               {{"sound", sound}, {"loop", id}, {"bus", bus_name(bus)}, {"outcome", "silent"}});
    return EmitterOutcome::Started;
  }
  const bool fading_in = fade > 0ns;
  StaticSound loop;
  loop.frames = frames;
  loop.brightness = params.brightness;
  loop.sample_rate = entry.sound->sample_rate;
  loop.volume_db = fading_in ? kFadeInFloorDb : amplitude_to_db(target);
  loop.rate = 1.0;  // loops never vary their pitch
  loop.pan = params.pan;
  loop.looping = true;
  const std::optional<VoiceHandle> handle = mixer_->play(std::move(loop));
  if (!handle) return EmitterOutcome::NotStarted;
  if (fading_in) mixer_->set_volume(*handle, amplitude_to_db(target), glide_seconds(fade));
  emitters_.insert_or_assign(id, Emitter{placement, sound, bus, handle});
  log::debug(kTarget, "sound started",
             {{"sound", sound}, {"loop", id}, {"bus", bus_name(bus)}, {"outcome", "played"}});
  return EmitterOutcome::Started;
}

void Audio::update_emitters(const Vec3d& position, const Vec3f& forward, const Vec3f& right) {
  for (const auto& [id, emitter] : emitters_) {
    if (!emitter.handle || !emitter.placement.positional) continue;
    const auto found = sounds_.find(emitter.sound);
    if (found == sounds_.end()) continue;
    const Spatial heard = spatial(position, forward, right, emitter.placement);
    const float volume = found->second.volume * (heard.gain * bus_gain(volumes, emitter.bus));
    mixer_->set_volume(*emitter.handle, amplitude_to_db(volume), kUpdateGlideSeconds);
    mixer_->set_pan(*emitter.handle, heard.pan, kUpdateGlideSeconds);
  }
}

bool Audio::stop_emitter(const std::string& id, Duration fade) {
  const auto found = emitters_.find(id);
  if (found == emitters_.end()) return false;
  if (found->second.handle && mixer_) {
    const Duration used = fade > 0ns ? fade : Duration(250ms);
    mixer_->stop(*found->second.handle, std::chrono::duration<double>(used).count());
  }
  emitters_.erase(found);
  return true;
}

}  // namespace varnok::client::audio
