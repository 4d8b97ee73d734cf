/*
 * Picks the decoder for a pushed sound by its leading bytes and turns each refusal into a
 * sentence. decode_sound tests the size, then hands the bytes to the Ogg or the WAV decoder;
 * decode_sound_task wraps a decoder so that a panic becomes an ordinary error.
 */
#include "client/audio/decode.h"

#include <cstring>
#include <optional>
#include <utility>

#include "client/audio/ogg_vorbis.h"
#include "client/audio/wav.h"
#include "core/panic.h"

namespace varnok::client::audio {

std::string SoundError::message() const {
  switch (kind) {
    case Kind::TooLarge:
      return "sound is " + std::to_string(value) + " bytes, over the " + std::to_string(limit) +
             "-byte limit";
    case Kind::NotReadable:
      return "not a readable Ogg stream: " + text;
    case Kind::NoAudioTrack:
      return "the file has no audio track";
    case Kind::OverLimit:
      return "sound declares " + std::to_string(value) + " " + text + ", over the limit of " +
             std::to_string(limit);
    case Kind::Malformed:
      return "the audio stream is malformed: " + text;
  }
  // Reached only when `kind` holds a value outside the enumerators; the function must still return
  // a string.
  return "the audio stream is malformed: " + text;
}

namespace {

bool starts_with_tag(std::span<const std::uint8_t> bytes, std::size_t at, const char (&tag)[5]) {
  // The length is tested first, so memcmp stays inside the span; the tag's closing zero is not
  // compared.
  return bytes.size() >= at + 4 && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

}  // namespace

Result<DecodedSound, SoundError> decode_sound(std::span<const std::uint8_t> bytes,
                                              const DecodeLimits& limits) {
  if (bytes.size() > limits.max_bytes) return SoundError::too_large(bytes.size(), limits.max_bytes);
  if (starts_with_tag(bytes, 0, "OggS")) return decode_ogg_vorbis(bytes, limits);
  if (starts_with_tag(bytes, 0, "RIFF") && bytes.size() >= 12 && starts_with_tag(bytes, 8, "WAVE")) {
    return decode_wav(bytes, limits);
  }
  return SoundError::not_readable("not an Ogg or WAV container");
}

Result<DecodedSound, SoundError> decode_sound_task(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                                   SoundDecoder decode) {
  // Stays empty when the decoder panics before giving a result, which the test below treats as a
  // failure too.
  std::optional<Result<DecodedSound, SoundError>> decoded;
  if (catch_panic([&] { decoded.emplace(decode(bytes, limits)); }) || !decoded) {
    return SoundError::malformed(std::string(kDecoderPanicked));
  }
  return std::move(*decoded);
}

}  // namespace varnok::client::audio
