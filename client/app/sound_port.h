// What the session asks of the sound each frame: the listener, one-shots and
// named loops. The sound facade implements it; tests use a recording stand-in.
#pragma once

#include <string>

#include "client/audio/mixer.h"

namespace varnok::client {

class SoundPort {
 public:
  virtual ~SoundPort() = default;

  virtual void update_emitters(const audio::Vec3d& position, const audio::Vec3f& forward,
                               const audio::Vec3f& right) = 0;
  virtual void play(const std::string& sound, audio::Bus bus, audio::PlayParams params) = 0;
  virtual void set_emitter(const std::string& loop, const std::string& sound, audio::Bus bus,
                           audio::PlayParams params, audio::EmitterPlacement placement,
                           audio::Audio::Duration fade) = 0;
  virtual void stop_emitter(const std::string& loop, audio::Audio::Duration fade) = 0;
};

// The sound facade behind the port.
class AudioSound final : public SoundPort {
 public:
  explicit AudioSound(audio::Audio& audio) : audio_(audio) {}

  void update_emitters(const audio::Vec3d& position, const audio::Vec3f& forward,
                       const audio::Vec3f& right) override {
    audio_.update_emitters(position, forward, right);
  }
  void play(const std::string& sound, audio::Bus bus, audio::PlayParams params) override {
    audio_.play(sound, bus, params);
  }
  void set_emitter(const std::string& loop, const std::string& sound, audio::Bus bus, audio::PlayParams params,
                   audio::EmitterPlacement placement, audio::Audio::Duration fade) override {
    audio_.set_emitter(loop, sound, bus, params, placement, fade);
  }
  void stop_emitter(const std::string& loop, audio::Audio::Duration fade) override { audio_.stop_emitter(loop, fade); }

 private:
  audio::Audio& audio_;
};

}  // namespace varnok::client
