// The audio output: the default SDL audio device in 32-bit float stereo,
// whose own thread renders a `VoiceMixer`. Each open device holds one
// reference on SDL's audio subsystem.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/audio/voice_mixer.h"

namespace varnok::client::audio {

class OutputDevice {
 public:
  // Opens the default output device, paused; empty when SDL's audio cannot
  // start or no device opens, with SDL's reason in `why`.
  static std::unique_ptr<OutputDevice> open(std::string& why);
  ~OutputDevice();
  OutputDevice(const OutputDevice&) = delete;
  OutputDevice& operator=(const OutputDevice&) = delete;

  std::uint32_t rate() const { return rate_; }
  // Starts rendering `mixer` on the device's thread. The mixer must outlive
  // this device.
  void start(VoiceMixer& mixer);

 private:
  OutputDevice() = default;
  static void fill(void* self, std::uint8_t* stream, int bytes);

  std::uint32_t id_ = 0;  // SDL's device id; 0 before it opens
  std::uint32_t rate_ = 0;
  VoiceMixer* mixer_ = nullptr;
};

}  // namespace varnok::client::audio
