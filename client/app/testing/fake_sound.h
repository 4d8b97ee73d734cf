// A sound facade that only records what the session asked of it, in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/app/sound_port.h"

namespace varnok::client::testing {

// Records sound requests as entries of a single list, so a test can check their order across
// different kinds of call. Each method fills a fresh SoundCall with its kind and its own
// arguments, then appends it.
struct SoundCall {
  // Tells which of the fields below carry meaning; the rest keep their defaults. A StopEmitter
  // entry sets loop and fade, so its bus reads Effects though no bus was passed.
  enum Kind { Listener, Play, SetEmitter, StopEmitter } kind = Play;
  std::string loop;
  std::string sound;
  audio::Bus bus = audio::Bus::Effects;
  audio::PlayParams params;
  audio::EmitterPlacement placement;
  audio::Audio::Duration fade{};
  audio::Vec3d position{};
  audio::Vec3f forward{};
  audio::Vec3f right{};
};

class FakeSound final : public SoundPort {
 public:
  void update_emitters(const audio::Vec3d& position, const audio::Vec3f& forward,
                       const audio::Vec3f& right) override {
    SoundCall c;
    c.kind = SoundCall::Listener;
    c.position = position;
    c.forward = forward;
    c.right = right;
    calls.push_back(c);
  }
  void play(const std::string& sound, audio::Bus bus, audio::PlayParams params) override {
    SoundCall c;
    c.kind = SoundCall::Play;
    c.sound = sound;
    c.bus = bus;
    c.params = params;
    calls.push_back(c);
  }
  void set_emitter(const std::string& loop, const std::string& sound, audio::Bus bus, audio::PlayParams params,
                   audio::EmitterPlacement placement, audio::Audio::Duration fade) override {
    SoundCall c;
    c.kind = SoundCall::SetEmitter;
    c.loop = loop;
    c.sound = sound;
    c.bus = bus;
    c.params = params;
    c.placement = placement;
    c.fade = fade;
    calls.push_back(c);
  }
  // Logged whether or not that loop was ever set, as no emitter state is kept.
  void stop_emitter(const std::string& loop, audio::Audio::Duration fade) override {
    SoundCall c;
    c.kind = SoundCall::StopEmitter;
    c.loop = loop;
    c.fade = fade;
    calls.push_back(c);
  }

  // Grows until the test clears it.
  std::vector<SoundCall> calls;
};

}  // namespace varnok::client::testing
