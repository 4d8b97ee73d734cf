/*
 * Builds sound files in memory for tests. The WAVE half puts chunks together byte by byte and
 * takes their bodies as given, so a caller can also describe a file that contradicts itself. The
 * Ogg half runs libvorbisenc from samples to packets to pages, and its options can falsify the
 * length or damage the audio packets on the way.
 */
#include "client/audio/testing/sound_files.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace varnok::client::audio::testing {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A tag shorter than four characters throws from at(), so "fmt " needs its trailing space;
// characters past the fourth are dropped.
void put_tag(std::vector<std::uint8_t>& out, const std::string& tag) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag.at(i)));
}

}  // namespace

std::vector<std::uint8_t> riff_wave(const std::vector<RiffChunk>& chunks) {
  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  // Holds the place of the size, which is known only once all chunks are written.
  put_u32(out, 0);
  put_tag(out, "WAVE");
  for (const RiffChunk& chunk : chunks) {
    put_tag(out, chunk.id);
    put_u32(out, static_cast<std::uint32_t>(chunk.body.size()));
    out.insert(out.end(), chunk.body.begin(), chunk.body.end());
    // Chunks start on even offsets. The padding byte is not in the chunk's own size but is in the
    // RIFF size: a body of 3 bytes says 3 and takes up 4.
    if (chunk.body.size() % 2 == 1) out.push_back(0);
  }
  // The size leaves out the tag and the size field itself, 8 bytes together.
  const auto size = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &size, 4);  // little-endian host
  return out;
}

std::vector<std::uint8_t> format_body(std::uint16_t code, std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits) {
  std::vector<std::uint8_t> out;
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44,100 Hz the byte rate below is
  // 176,400. Bits are divided down to whole bytes, so 12 bits count as 1.
  const auto align = static_cast<std::uint16_t>(channels * (bits / 8));
  put_u16(out, code);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * align);
  put_u16(out, align);
  put_u16(out, bits);
  return out;
}

std::vector<std::uint8_t> extensible_format_body(std::uint16_t code, std::uint16_t channels,
                                                 std::uint32_t rate, std::uint16_t bits) {
  std::vector<std::uint8_t> out = format_body(0xFFFE, channels, rate, bits);
  // What follows this field is 2 + 4 + 2 + 14 = 22 bytes. The real sample code moves into the
  // extension because the usual place holds the extensible marker.
  put_u16(out, 22);    // extension size
  put_u16(out, bits);  // valid bits
  put_u32(out, 0);     // channel mask
  put_u16(out, code);
  const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  out.insert(out.end(), tail, tail + 14);
  return out;
}

std::vector<std::uint8_t> pcm16_wav(std::uint16_t channels, std::uint32_t rate,
                                    const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> data;
  for (std::int16_t s : samples) put_u16(data, static_cast<std::uint16_t>(s));
  return riff_wave({{"fmt ", format_body(1, channels, rate, 16)}, {"data", data}});
}

std::vector<float> tone(std::size_t frames, int channels, std::uint32_t rate, float hertz,
                        float amplitude) {
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  const double w = 2.0 * 3.14159265358979323846 * hertz / rate;
  // The phase counts frames, not samples, so all channels carry the same value. 250 Hz at a rate
  // of 1,000 gives about 0, amplitude, 0, -amplitude.
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(w * static_cast<double>(i)));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

std::vector<std::uint8_t> ogg_vorbis(const std::vector<float>& samples, int channels, long rate,
                                     const OggOptions& options) {
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, options.quality) != 0) {
    vorbis_info_clear(&info);
    throw std::runtime_error("libvorbisenc does not take this channel count and rate");
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  // A fixed serial number keeps it from varying between runs.
  ogg_stream_init(&stream, 0x5eed);

  std::vector<std::uint8_t> out;
  ogg_page page;
  // A page points into memory that the stream reuses, so its bytes are copied at once.
  auto append = [&out](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };

  ogg_packet id_header, comment_header, code_header;
  // The three headers must come first and in this order. The flush after them makes audio begin on
  // a fresh page, as Vorbis requires.
  vorbis_analysis_headerout(&dsp, &comment, &id_header, &comment_header, &code_header);
  ogg_stream_packetin(&stream, &id_header);
  ogg_stream_packetin(&stream, &comment_header);
  ogg_stream_packetin(&stream, &code_header);
  while (ogg_stream_flush(&stream, &page) != 0) append(page);

  auto drain = [&] {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        // A decoder takes the stream's length from the last page's position, so changing the final
        // packet alone makes the file claim another length while the audio stays the same.
        if (packet.e_o_s && options.claimed_frames) packet.granulepos = *options.claimed_frames;
        // An audio packet starts with a zero bit; a one marks a header.
        if (options.damage_every_packet && packet.bytes > 0) packet.packet[0] |= 1;
        // The stream copies the packet here, so both changes above have to come before it.
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) append(page);
      }
    }
  };

  const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < frames; at += kChunk) {
    const std::size_t n = std::min(kChunk, frames - at);
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
      // The encoder wants one array per channel, while `samples` is interleaved.
      for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * channels + c];
    }
    vorbis_analysis_wrote(&dsp, static_cast<int>(n));
    drain();
    // A page for every chunk, as a streaming encoder would write them.
    while (ogg_stream_flush(&stream, &page) != 0) append(page);
  }
  // Writing 0 frames marks the end of the input. The drain after it brings out the remaining
  // blocks and the packet flagged as last, the one that claimed_frames changes.
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  while (ogg_stream_flush(&stream, &page) != 0) append(page);

  // The block goes before the state it was made from, and the info last, because the state refers
  // to it.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace varnok::client::audio::testing
