#include "client/audio/device.h"

#include <SDL.h>

#include <cstring>

namespace varnok::client::audio {

namespace {

constexpr int kPreferredRate = 48'000;
constexpr Uint16 kBufferFrames = 512;

}  // namespace

std::unique_ptr<OutputDevice> OutputDevice::open(std::string& why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<OutputDevice> device(new OutputDevice());
  SDL_AudioSpec want{};
  want.freq = kPreferredRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = &OutputDevice::fill;
  want.userdata = device.get();  // opened paused: no callback runs before `start`
  SDL_AudioSpec have{};
  // Any rate the device prefers is taken as is (the mixer resamples);
  // format and channel count are converted by SDL when they differ.
  device->id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device->id_ == 0 || have.freq <= 0) {
    why = SDL_GetError();
    return nullptr;
  }
  device->rate_ = static_cast<std::uint32_t>(have.freq);
  return device;
}

OutputDevice::~OutputDevice() {
  // Closing joins the device's thread: after this no callback runs.
  if (id_ != 0) SDL_CloseAudioDevice(id_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void OutputDevice::start(VoiceMixer& mixer) {
  SDL_LockAudioDevice(id_);
  mixer_ = &mixer;
  SDL_UnlockAudioDevice(id_);
  SDL_PauseAudioDevice(id_, 0);
}

void OutputDevice::fill(void* self, std::uint8_t* stream, int bytes) {
  auto* device = static_cast<OutputDevice*>(self);
  VoiceMixer* mixer = device != nullptr ? device->mixer_ : nullptr;
  if (mixer == nullptr || bytes <= 0) {
    if (bytes > 0) std::memset(stream, 0, static_cast<std::size_t>(bytes));
    return;
  }
  // The stream is float32 stereo as requested, and SDL aligns it for floats.
  mixer->render(std::span<float>(reinterpret_cast<float*>(stream),
                                 static_cast<std::size_t>(bytes) / sizeof(float)));
}

}  // namespace varnok::client::audio
