#include "client/audio/device.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"

namespace varnok::client::audio {

namespace {

constexpr int kPreferredRate = 48'000;
constexpr Uint16 kBufferFrames = 512;
constexpr std::string_view kTarget = "client::audio::device";

// ALSA's complaints while SDL looks for a device (a machine without a sound card gives a
// screenful of "ALSA lib ..." lines) go to the log at debug level instead of standard error;
// the mixer tells the player the one thing that matters.
void alsa_message(const char* file, int line, const char* function, int err, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
  va_end(args);
  log::debug(kTarget, "ALSA", {{"message", std::string_view(text)},
                               {"at", std::string(file != nullptr ? file : "") + ":" + std::to_string(line)},
                               {"function", function != nullptr ? function : ""},
                               {"error", err}});
}

// The handler lives in the ALSA library SDL uses: the one loaded with it, found by name, and
// never unloaded, so the handler stays in place for every later search. Without ALSA there is
// nothing to quiet.
void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW);
    if (alsa == nullptr) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) set(&alsa_message);
  });
}

}  // namespace

std::unique_ptr<OutputDevice> OutputDevice::open(std::string& why) {
  quiet_alsa();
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
