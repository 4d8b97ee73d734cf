#include "client/audio/wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace varnok::client::audio {

namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool tag_at(std::span<const std::uint8_t> b, std::uint64_t at, const char (&tag)[5]) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

SoundError refused(const char* reason) {
  return SoundError::not_readable(std::string("a WAV this does not accept: ") + reason);
}

struct Chunk {
  std::uint64_t offset = 0;  // of the body
  std::uint64_t size = 0;
};

struct Layout {
  Chunk format;
  Chunk data;  // the first "data" chunk
};

// Accepts only a file whose chunks account for every byte the RIFF size names,
// with one format chunk and at least one data chunk, so no two readers can see
// different sounds in it.
Result<Layout, SoundError> walk_chunks(std::span<const std::uint8_t> b) {
  const std::uint64_t len = b.size();
  if (u32_at(b, 4) != len - 8) return refused("the RIFF size does not match the file");

  Layout layout;
  int formats = 0;
  bool has_data = false;
  std::uint64_t at = 12;
  while (at < len) {
    if (len - at < 8) return refused("a chunk header runs past the end");
    const std::uint64_t size = u32_at(b, at + 4);
    const std::uint64_t body = at + 8;
    if (size > len - body) return refused("a chunk runs past the end");
    if (tag_at(b, at, "fmt ")) {
      ++formats;
      layout.format = {body, size};
    } else if (tag_at(b, at, "data") && !has_data) {
      has_data = true;
      layout.data = {body, size};
    }
    // An odd-sized last chunk may lack its pad byte: the walk then ends one past the file.
    at = body + size + (size & 1);
  }
  if (formats != 1) return refused("there is not exactly one format chunk");
  if (!has_data) return refused("there is no data chunk");
  const Chunk& fmt = layout.format;
  if (fmt.size < 8 || u16_at(b, fmt.offset + 2) == 0 || u32_at(b, fmt.offset + 4) == 0) {
    return SoundError::no_audio_track();
  }
  return layout;
}

enum class SampleKind { Int, Float };

struct Format {
  SampleKind kind = SampleKind::Int;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint16_t block_align = 0;
};

// The GUID tail that every standard extensible sub-format shares; its first two
// bytes are the plain format code.
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Reads the format chunk: a shape this reader cannot take is NotReadable, a
// codec it does not know means the file has no track it can play.
Result<Format, SoundError> read_format(std::span<const std::uint8_t> b, const Chunk& fmt) {
  if (fmt.size < 16) return SoundError::not_readable("the format chunk is shorter than 16 bytes");
  const std::uint64_t at = fmt.offset;
  std::uint16_t code = u16_at(b, at);
  if (code == 0xFFFE) {
    if (fmt.size < 40 || u16_at(b, at + 16) < 22) {
      return SoundError::not_readable("the extensible format chunk is shorter than 40 bytes");
    }
    code = std::memcmp(b.data() + at + 26, kSubFormatTail.data(), kSubFormatTail.size()) == 0
               ? u16_at(b, at + 24)
               : 0;
  }
  Format f;
  if (code == 1) {
    f.kind = SampleKind::Int;
  } else if (code == 3) {
    f.kind = SampleKind::Float;
  } else {
    return SoundError::no_audio_track();
  }
  f.channels = u16_at(b, at + 2);
  f.rate = u32_at(b, at + 4);
  f.block_align = u16_at(b, at + 12);
  f.bits = u16_at(b, at + 14);
  const bool bits_ok = f.kind == SampleKind::Int
                           ? (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32)
                           : (f.bits == 32 || f.bits == 64);
  if (!bits_ok) {
    return SoundError::not_readable(std::to_string(f.bits) + "-bit " +
                                    (f.kind == SampleKind::Int ? "integer" : "float") +
                                    " samples are not supported");
  }
  if (std::uint64_t{f.block_align} != std::uint64_t{f.channels} * (f.bits / 8)) {
    return SoundError::not_readable("the block alignment does not match the channels and sample size");
  }
  return f;
}

// A float sample may be any bit pattern. Left as it is, a NaN poisons every
// voice mixed with it into silence and an infinity stays infinite through any
// gain, so the player's volume could not tame it: floats come into the -1..1
// of the integer formats, and a NaN becomes silence.
float bounded_sample(double v) {
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -1.0, 1.0));
}

float sample_at(const std::uint8_t* p, const Format& f) {
  if (f.kind == SampleKind::Float) {
    if (f.bits == 32) {
      std::uint32_t raw = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) |
                          (static_cast<std::uint32_t>(p[3]) << 24);
      float v;
      std::memcpy(&v, &raw, 4);
      return bounded_sample(v);
    }
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = (raw << 8) | p[i];
    double v;
    std::memcpy(&v, &raw, 8);
    return bounded_sample(v);
  }
  switch (f.bits) {
    case 8:
      return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
    case 24: {
      // Shift the three bytes to the top of a 32-bit word so the sign extends.
      const std::uint32_t raw = (static_cast<std::uint32_t>(p[0]) << 8) |
                                (static_cast<std::uint32_t>(p[1]) << 16) |
                                (static_cast<std::uint32_t>(p[2]) << 24);
      return static_cast<float>(static_cast<std::int32_t>(raw) >> 8) / 8388608.0f;
    }
    default: {
      const std::uint32_t raw = static_cast<std::uint32_t>(p[0]) |
                                (static_cast<std::uint32_t>(p[1]) << 8) |
                                (static_cast<std::uint32_t>(p[2]) << 16) |
                                (static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(raw)) / 2147483648.0);
    }
  }
}

}  // namespace

Result<DecodedSound, SoundError> decode_wav(std::span<const std::uint8_t> bytes,
                                            const DecodeLimits& limits) {
  auto layout = walk_chunks(bytes);
  if (!layout) return std::move(layout).error();
  auto format = read_format(bytes, layout->format);
  if (!format) return std::move(format).error();
  const Format& f = *format;

  if (f.channels > limits.max_channels) {
    return SoundError::over_limit(f.channels, limits.max_channels, "channels");
  }
  if (f.rate > limits.max_hertz) return SoundError::over_limit(f.rate, limits.max_hertz, "hertz");
  // A trailing partial frame is not a frame.
  const std::uint64_t frames = layout->data.size / f.block_align;
  if (frames > limits.max_frames) return SoundError::over_limit(frames, limits.max_frames, "frames");
  if (frames == 0) return SoundError::malformed("no samples decoded");

  DecodedSound sound;
  sound.sample_rate = f.rate;
  sound.channels = f.channels;
  const std::uint64_t count = frames * f.channels;
  sound.samples.resize(count);
  const std::uint8_t* p = bytes.data() + layout->data.offset;
  const std::uint32_t step = f.bits / 8;
  for (std::uint64_t i = 0; i < count; ++i, p += step) sound.samples[i] = sample_at(p, f);
  return sound;
}

}  // namespace varnok::client::audio
