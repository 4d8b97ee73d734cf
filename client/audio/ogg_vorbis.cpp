#include "client/audio/ogg_vorbis.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace varnok::client::audio {

namespace {

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

std::size_t read_memory(void* into, std::size_t size, std::size_t count, void* source) {
  auto* reader = static_cast<MemoryReader*>(source);
  if (size == 0) return 0;
  const std::size_t left = reader->bytes.size() - reader->at;
  const std::size_t whole = std::min(count, left / size);
  std::memcpy(into, reader->bytes.data() + reader->at, whole * size);
  reader->at += whole * size;
  return whole;
}

int seek_memory(void* source, ogg_int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(source);
  const auto size = static_cast<ogg_int64_t>(reader->bytes.size());
  ogg_int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<ogg_int64_t>(reader->at);
  if (whence == SEEK_END) base = size;
  if (offset < -base || offset > size - base) return -1;
  reader->at = static_cast<std::size_t>(base + offset);
  return 0;
}

long tell_memory(void* source) { return static_cast<long>(static_cast<MemoryReader*>(source)->at); }

std::string describe(int code) {
  switch (code) {
    case OV_EREAD: return "the stream could not be read";
    case OV_EVERSION: return "the Vorbis version is not supported";
    case OV_EBADHEADER: return "a Vorbis header is damaged";
    case OV_EFAULT: return "the Vorbis decoder failed";
    case OV_EBADLINK: return "a link of the stream is damaged";
    case OV_EINVAL: return "the stream's headers could not be read";
    default: return "the Vorbis decoder reported error " + std::to_string(code);
  }
}

// Clears the vorbisfile state however the decode ends.
struct OpenFile {
  OggVorbis_File file{};
  bool open = false;
  ~OpenFile() {
    if (open) ov_clear(&file);
  }
};

// Grows `samples` for `more` values without ever reserving past `cap`, so a
// capped stream never holds more than the cap even briefly.
void reserve_for(std::vector<float>& samples, std::size_t more, std::size_t cap) {
  const std::size_t need = samples.size() + more;
  if (need <= samples.capacity()) return;
  samples.reserve(std::min(cap, std::max(need, samples.capacity() * 2)));
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, unreflected,
// computed with the checksum field zeroed.
uint32_t page_checksum(std::span<const std::uint8_t> page) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const std::uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  }
  return crc;
}

// Whether another stream begins after the first one's pages: a page that
// begins a stream, found the way the reader finds pages (skipping to the next
// capture pattern, trusting only pages whose checksum holds), after a page
// that does not. Opening a seekable chain makes vorbisfile recurse once per
// link and read every link's headers: a 4 MiB file of small links goes deep
// enough to overflow a thread's stack, and only the first link is ever played.
bool chains_streams(std::span<const std::uint8_t> bytes) {
  bool past_beginnings = false;
  std::size_t at = 0;
  while (at + 27 <= bytes.size()) {
    const std::uint8_t* p = bytes.data() + at;
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || at + 27 + p[26] > bytes.size()) {
      ++at;
      continue;
    }
    std::size_t length = 27 + std::size_t{p[26]};
    for (std::size_t s = 0; s < p[26]; ++s) length += p[27 + s];
    const uint32_t stored = static_cast<uint32_t>(p[22]) | static_cast<uint32_t>(p[23]) << 8 |
                            static_cast<uint32_t>(p[24]) << 16 | static_cast<uint32_t>(p[25]) << 24;
    if (at + length > bytes.size() || page_checksum(bytes.subspan(at, length)) != stored) {
      ++at;
      continue;
    }
    const bool begins = (p[5] & 0x02) != 0;
    if (begins && past_beginnings) return true;
    if (!begins) past_beginnings = true;
    at += length;
  }
  return false;
}

}  // namespace

Result<DecodedSound, SoundError> decode_ogg_vorbis(std::span<const std::uint8_t> bytes,
                                                   const DecodeLimits& limits) {
  if (chains_streams(bytes)) {
    return SoundError::not_readable("the file chains one stream after another, which this client does not accept");
  }
  MemoryReader reader{bytes};
  const ov_callbacks callbacks{read_memory, seek_memory, nullptr, tell_memory};
  OpenFile vorbis;
  // A failed open clears its own state.
  const int opened = ov_open_callbacks(&reader, &vorbis.file, nullptr, 0, callbacks);
  if (opened != 0) {
    if (opened == OV_ENOTVORBIS) return SoundError::no_audio_track();
    return SoundError::not_readable(describe(opened));
  }
  vorbis.open = true;

  const vorbis_info* info = ov_info(&vorbis.file, -1);
  if (info == nullptr || info->channels <= 0) return SoundError::no_audio_track();
  const auto channels = static_cast<std::uint64_t>(info->channels);
  if (channels > limits.max_channels) {
    return SoundError::over_limit(channels, limits.max_channels, "channels");
  }
  if (info->rate <= 0) return SoundError::no_audio_track();
  const auto rate = static_cast<std::uint64_t>(info->rate);
  if (rate > limits.max_hertz) return SoundError::over_limit(rate, limits.max_hertz, "hertz");

  // The length comes from the granule position of the stream's last page: a
  // claim of the file's, tested here and enforced again while decoding.
  const ogg_int64_t declared = ov_pcm_total(&vorbis.file, 0);
  if (declared >= 0 && static_cast<std::uint64_t>(declared) > limits.max_frames) {
    return SoundError::over_limit(static_cast<std::uint64_t>(declared), limits.max_frames, "frames");
  }

  const std::size_t cap = limits.max_frames * channels;
  std::vector<float> samples;
  while (samples.size() < cap) {
    float** pcm = nullptr;
    int link = 0;
    const long frames = ov_read_float(&vorbis.file, &pcm, 4096, &link);
    if (frames == 0) break;
    if (frames == OV_HOLE) continue;  // damaged data: skip it and go on
    if (frames < 0) return SoundError::malformed(describe(static_cast<int>(frames)));
    // The next link of a chained stream is another track, with its own layout.
    if (link != 0) break;
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(frames), (cap - samples.size()) / channels);
    reserve_for(samples, take * channels, cap);
    for (std::size_t i = 0; i < take; ++i) {
      for (std::size_t c = 0; c < channels; ++c) samples.push_back(pcm[c][i]);
    }
  }
  if (samples.empty()) return SoundError::malformed("no samples decoded");

  DecodedSound sound;
  sound.samples = std::move(samples);
  sound.sample_rate = static_cast<std::uint32_t>(rate);
  sound.channels = static_cast<std::uint16_t>(channels);
  return sound;
}

}  // namespace varnok::client::audio
