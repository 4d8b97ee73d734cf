// Sound files made by the tests themselves: RIFF/WAVE byte for byte, and Ogg
// Vorbis through libvorbisenc, with the faults the decoder must refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnok::client::audio::testing {

struct RiffChunk {
  std::string id;  // four characters
  std::vector<std::uint8_t> body;
};

// "RIFF", the size of the rest, "WAVE", then the chunks in order, each odd body
// followed by its pad byte.
std::vector<std::uint8_t> riff_wave(const std::vector<RiffChunk>& chunks);
// A 16-byte format chunk body with the block alignment that the rest implies.
std::vector<std::uint8_t> format_body(std::uint16_t code, std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits);
// A 40-byte extensible format chunk body whose sub-format is `code`.
std::vector<std::uint8_t> extensible_format_body(std::uint16_t code, std::uint16_t channels,
                                                 std::uint32_t rate, std::uint16_t bits);
std::vector<std::uint8_t> pcm16_wav(std::uint16_t channels, std::uint32_t rate,
                                    const std::vector<std::int16_t>& samples);

// A sine tone of `frames` frames, the same in every channel, interleaved.
std::vector<float> tone(std::size_t frames, int channels, std::uint32_t rate, float hertz = 440.0f,
                        float amplitude = 0.5f);

struct OggOptions {
  float quality = 0.0f;  // -0.1 .. 1
  // Replaces the granule position of the last page: the length the file claims.
  std::optional<std::int64_t> claimed_frames;
  // Marks every audio packet as something other than audio, so none decodes.
  bool damage_every_packet = false;
};

// Encodes interleaved samples as one Ogg Vorbis stream.
std::vector<std::uint8_t> ogg_vorbis(const std::vector<float>& samples, int channels, long rate,
                                     const OggOptions& options = {});

}  // namespace varnok::client::audio::testing
