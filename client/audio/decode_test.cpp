/*
 * Feeds decode_sound generated WAV and Ogg files and checks the samples, the rate and channel
 * count, or the exact sentence of the refusal. Most files are valid ones from the sound_files
 * helpers, some then damaged byte by byte, so that a case fails for the one reason it names. The
 * tests run from refusals through sample formats and chunk layouts to Ogg's own limits, and end
 * with truncated and mutated input, where the point is that decoding returns at all.
 */
#include "client/audio/decode.h"

#include <gtest/gtest.h>

#include <random>

#include "client/audio/testing/sound_files.h"

namespace varnok::client::audio {
namespace {

using testing::RiffChunk;
using testing::format_body;
using testing::riff_wave;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The fill is not zero, so 16-bit data made of it decodes to sound and not to silence.
Bytes pcm_data(std::size_t bytes) { return Bytes(bytes, 0x40); }

// Gives one string for either outcome, so a file that is wrongly accepted shows up as "decoded" in
// place of the expected sentence.
std::string decode_message(const Bytes& file) {
  auto decoded = decode_sound(file, DecodeLimits{});
  return decoded.ok() ? "decoded" : decoded.error().message();
}

TEST(SoundDecode, RefusesFilesWithTheirSentence) {
  const Bytes fmt = format_body(1, 2, 48'000, 16);
  Bytes riff_one_short = riff_wave({{"fmt ", fmt}, {"data", pcm_data(8)}});
  // Byte 4 is the lowest byte of the little-endian RIFF size. The file is small enough that taking
  // 1 away here, or adding 3 below, does not touch the next byte.
  riff_one_short[4] -= 1;
  Bytes stray_bytes = riff_wave({{"fmt ", fmt}, {"data", pcm_data(8)}});
  stray_bytes.insert(stray_bytes.end(), {1, 2, 3});
  // The RIFF size is raised along with the file, so that test passes and it is the walk over the
  // chunks that meets 3 bytes where a header needs 8.
  stray_bytes[4] += 3;
  Bytes chunk_too_long = riff_wave({{"fmt ", fmt}, {"data", pcm_data(8)}});
  // The file ends with the data chunk's 4-byte size and its 8 bytes of data, so the size starts 12
  // from the end. It now claims 9 bytes where 8 are left.
  chunk_too_long[chunk_too_long.size() - 12] += 1;  // the data chunk's size
  const Bytes mp3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64};

  const std::string refused = "not a readable Ogg stream: a WAV this does not accept: ";
  // Several cases sit right at a limit or break two rules at once to pin the order of the tests.
  // 4,194,304 zero bytes pass the size test and fail on the tag. 12 channels at 384 kHz break two
  // limits, and channels are reported. Mono 8-bit takes 1 byte a frame, so 3,000,000 bytes declare
  // 3,000,000 frames. Stereo 16-bit takes 4, so 3 bytes hold no whole frame.
  const struct {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"one byte over the size limit", Bytes(4'194'305, 0),
       "sound is 4194305 bytes, over the 4194304-byte limit"},
      {"exactly the size limit", Bytes(4'194'304, 0),
       "not a readable Ogg stream: not an Ogg or WAV container"},
      {"three bytes", bytes_of("RIF"), "not a readable Ogg stream: not an Ogg or WAV container"},
      {"an MP3", mp3, "not a readable Ogg stream: not an Ogg or WAV container"},
      {"RIFF without WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
       "not a readable Ogg stream: not an Ogg or WAV container"},
      {"RIFF size one short", riff_one_short, refused + "the RIFF size does not match the file"},
      {"two format chunks", riff_wave({{"fmt ", fmt}, {"fmt ", fmt}, {"data", pcm_data(8)}}),
       refused + "there is not exactly one format chunk"},
      {"no format chunk", riff_wave({{"data", pcm_data(8)}}),
       refused + "there is not exactly one format chunk"},
      {"no chunks at all", riff_wave({}), refused + "there is not exactly one format chunk"},
      {"no data chunk", riff_wave({{"fmt ", fmt}, {"LIST", pcm_data(4)}}),
       refused + "there is no data chunk"},
      {"stray bytes after the last chunk", stray_bytes, refused + "a chunk header runs past the end"},
      {"a chunk longer than the file", chunk_too_long, refused + "a chunk runs past the end"},
      {"no channels", riff_wave({{"fmt ", format_body(1, 0, 48'000, 16)}, {"data", pcm_data(8)}}),
       "the file has no audio track"},
      {"no sample rate", riff_wave({{"fmt ", format_body(1, 2, 0, 16)}, {"data", pcm_data(8)}}),
       "the file has no audio track"},
      {"format chunk of 6 bytes", riff_wave({{"fmt ", Bytes(fmt.begin(), fmt.begin() + 6)}, {"data", pcm_data(8)}}),
       "the file has no audio track"},
      {"a codec this does not know", riff_wave({{"fmt ", format_body(0x55, 2, 48'000, 16)}, {"data", pcm_data(8)}}),
       "the file has no audio track"},
      {"12 channels at 384 kHz: channels first",
       riff_wave({{"fmt ", format_body(1, 12, 384'000, 16)}, {"data", pcm_data(48)}}),
       "sound declares 12 channels, over the limit of 8"},
      {"6 channels at 384 kHz",
       riff_wave({{"fmt ", format_body(1, 6, 384'000, 16)}, {"data", pcm_data(48)}}),
       "sound declares 384000 hertz, over the limit of 192000"},
      {"mono 8-bit declaring 3,000,000 frames",
       riff_wave({{"fmt ", format_body(1, 1, 48'000, 8)}, {"data", pcm_data(3'000'000)}}),
       "sound declares 3000000 frames, over the limit of 2880000"},
      {"a data chunk shorter than one frame",
       riff_wave({{"fmt ", fmt}, {"data", pcm_data(3)}}),
       "the audio stream is malformed: no samples decoded"},
      {"12-bit samples", riff_wave({{"fmt ", format_body(1, 2, 48'000, 12)}, {"data", pcm_data(8)}}),
       "not a readable Ogg stream: 12-bit integer samples are not supported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_message(c.file), c.message) << c.name;
  }
}

TEST(SoundDecode, ConvertsEveryWavSampleFormatToFloat) {
  // Takes ints so that the tables can be written as plain numbers without a cast on each; the
  // bytes go in file order, lowest first.
  const auto le = [](std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  // Integer samples are divided by half their range: 16-bit 0x7FFF becomes 32767 / 32768, just
  // short of 1, and the lowest value becomes exactly -1. Unsigned 8-bit is centred on 128 first,
  // so 255 gives 127 / 128.
  const struct {
    const char* name;
    Bytes fmt;
    Bytes data;
    std::vector<float> samples;
  } cases[] = {
      {"unsigned 8-bit", format_body(1, 1, 8'000, 8), le({0, 128, 255}), {-1.0f, 0.0f, 127.0f / 128}},
      {"signed 16-bit", format_body(1, 1, 8'000, 16), le({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}),
       {-1.0f, 32767.0f / 32768, -1.0f / 32768}},
      {"signed 24-bit", format_body(1, 1, 8'000, 24), le({0x00, 0x00, 0x80, 0x00, 0x00, 0x40}),
       {-1.0f, 0.5f}},
      {"signed 32-bit", format_body(1, 1, 8'000, 32), le({0, 0, 0, 0x80, 0, 0, 0, 0xC0}), {-1.0f, -0.5f}},
      {"float 32-bit", format_body(3, 1, 8'000, 32), le({0, 0, 0x40, 0x3F}), {0.75f}},
      {"float 64-bit", format_body(3, 1, 8'000, 64), le({0, 0, 0, 0, 0, 0, 0xE8, 0xBF}), {-0.75f}},
      {"extensible 16-bit", testing::extensible_format_body(1, 1, 8'000, 16), le({0x00, 0x40}), {0.5f}},
      {"extensible float", testing::extensible_format_body(3, 1, 8'000, 32), le({0, 0, 0x40, 0x3F}),
       {0.75f}},
      // Floats hold any bit pattern. NaN would silence the whole mix and an
      // infinity plays at full loudness through any gain, so every float comes
      // into the range the integer formats have: NaN, +inf, -inf, 1e30, -2.
      {"float 32-bit out of range", format_body(3, 1, 8'000, 32),
       le({0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0x7F, 0, 0, 0x80, 0xFF, 0xCA, 0xF2, 0x49, 0x71, 0, 0, 0, 0xC0}),
       {0.0f, 1.0f, -1.0f, 1.0f, -1.0f}},
      // NaN, +inf, and 1e300, which a float cannot even hold.
      {"float 64-bit out of range", format_body(3, 1, 8'000, 64),
       le({0, 0, 0, 0, 0, 0, 0xF8, 0x7F, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F, 0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}),
       {0.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_sound(riff_wave({{"fmt ", c.fmt}, {"data", c.data}}), DecodeLimits{});
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message();
    // Compared exactly, which works because the expected values are all fractions that a float
    // holds without rounding. A NaN left in the result would fail too, since it equals nothing,
    // itself included.
    EXPECT_EQ(decoded->samples, c.samples) << c.name;
    EXPECT_EQ(decoded->sample_rate, 8'000u) << c.name;
    EXPECT_EQ(decoded->channels, 1u) << c.name;
  }
}

TEST(SoundDecode, WavLayoutsThatAreWhole) {
  // Stereo, an odd-sized chunk before the data with its pad byte, and an odd
  // last chunk without one: every reading agrees on them.
  Bytes data = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0};
  // The 3-byte chunk is followed by a pad byte, since RIFF chunks start on even offsets. A reader
  // that did not skip it would look for the data chunk's header one byte too early.
  Bytes padded = riff_wave({{"fmt ", format_body(1, 2, 22'050, 16)}, {"junk", Bytes(3, 7)}, {"data", data}});
  Bytes unpadded = riff_wave({{"fmt ", format_body(1, 2, 22'050, 16)}, {"data", data}, {"note", Bytes(5, 1)}});
  // Removes the pad byte after the odd last chunk and lowers the RIFF size by one to match, so the
  // missing pad is the one thing unusual about the file.
  unpadded.pop_back();
  unpadded[4] -= 1;
  for (const Bytes& file : {padded, unpadded}) {
    auto decoded = decode_sound(file, DecodeLimits{});
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    // The 16-bit values are 0x4000, 0xC000, 0x2000 and 0xE000: 16384 / 32768 = 0.5, then -0.5,
    // 0.25 and -0.25, left and right in turn.
    EXPECT_EQ(decoded->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
    EXPECT_EQ(decoded->channels, 2u);
    EXPECT_EQ(decoded->sample_rate, 22'050u);
  }
}

TEST(SoundDecode, DecodesOggVorbis) {
  const auto file = testing::ogg_vorbis(testing::tone(8'000, 2, 16'000), 2, 16'000);
  auto decoded = decode_sound(file, DecodeLimits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->channels, 2u);
  EXPECT_EQ(decoded->sample_rate, 16'000u);
  // 8,000 frames of 2 channels make 16,000 interleaved samples.
  EXPECT_EQ(decoded->samples.size(), 16'000u);
  float peak = 0.0f;
  for (float s : decoded->samples) peak = std::max(peak, std::fabs(s));
  // Vorbis is lossy, so the peak is held to a wide range and not to an exact value.
  EXPECT_GT(peak, 0.3f);  // the tone came through, not silence
  EXPECT_LT(peak, 0.8f);
}

TEST(SoundDecode, OggLimitsHoldBeforeAndWhileDecoding) {
  // Several pages, so that the last one's granule is the claimed length (a
  // lone audio page's granule only places its start).
  const auto short_stereo = testing::tone(20'000, 2, 48'000);
  // Claimed length over the limit: refused before any sample is decoded.
  auto claimed = decode_sound(
      testing::ogg_vorbis(short_stereo, 2, 48'000, {.claimed_frames = 3'000'000}), DecodeLimits{});
  ASSERT_FALSE(claimed.ok());
  // The stream really has 20,000 frames, so the 3,000,000 in the sentence can only come from the
  // claim.
  EXPECT_EQ(claimed.error().message(), "sound declares 3000000 frames, over the limit of 2880000");

  // Channels before rate, as for WAV.
  auto many = decode_sound(testing::ogg_vorbis(testing::tone(2'000, 9, 8'000), 9, 8'000), DecodeLimits{});
  // Nine is one over the channel limit, while the rate and length are well within theirs.
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().message(), "sound declares 9 channels, over the limit of 8");

  // Every audio packet damaged: nothing to play.
  testing::OggOptions damage;
  // The headers stay readable, so the file opens and passes the limits. The refusal then comes
  // from having no samples at the end, the same sentence a WAV without a whole frame gets.
  damage.damage_every_packet = true;
  auto damaged = decode_sound(testing::ogg_vorbis(short_stereo, 2, 48'000, damage), DecodeLimits{});
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message(), "the audio stream is malformed: no samples decoded");
}

TEST(SoundDecode, ChainedOggStreamsAreRefusedBeforeTheyAreOpened) {
  // Opened as seekable, every further link costs vorbisfile a level of
  // recursion and a read of its headers; only the first would ever play.
  const auto link = testing::ogg_vorbis(testing::tone(2'000, 1, 8'000), 1, 8'000);
  // The link alone must decode, so that the refusals below come from the chaining and not from the
  // link itself.
  auto single = decode_sound(link, DecodeLimits{});
  ASSERT_TRUE(single.ok()) << single.error().message();
  std::vector<std::uint8_t> chain;
  for (int i = 0; i < 3; ++i) chain.insert(chain.end(), link.begin(), link.end());
  EXPECT_EQ(decode_message(chain),
            "not a readable Ogg stream: the file chains one stream after another, which this client does not accept");
  // Bytes between the links do not hide the second one.
  std::vector<std::uint8_t> padded = link;
  // These bytes share three letters with the "OggS" that starts a page. The search has to go on
  // past such a near match, and past bytes that belong to no page, to find the second stream.
  padded.insert(padded.end(), {'O', 'g', 'g', 'x', 0, 2});
  padded.insert(padded.end(), link.begin(), link.end());
  EXPECT_EQ(decode_message(padded),
            "not a readable Ogg stream: the file chains one stream after another, which this client does not accept");
}

TEST(SoundDecode, OggLongerThanItClaimsStopsAtTheSampleCap) {
  // A minute and a bit of stereo whose last page claims 1,000 frames: the
  // claim passes, and the decode stops at exactly the cap.
  const auto file = testing::ogg_vorbis(testing::tone(2'900'000, 2, 48'000, 440.0f, 0.2f), 2, 48'000,
                                        {.quality = -0.1f, .claimed_frames = 1'000});
  auto decoded = decode_sound(file, DecodeLimits{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  // The cap counts frames, not samples: 2,880,000 frames of stereo are 5,760,000 samples. The tone
  // has 20,000 frames more than that, which are cut off without an error.
  EXPECT_EQ(decoded->samples.size(), 5'760'000u);

  DecodeLimits small;
  // The claimed 1,000 frames are under this limit as well, so it is again the running count that
  // stops the decode, at 1,234 * 2 = 2,468 samples.
  small.max_frames = 1'234;
  auto capped = decode_sound(file, small);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->samples.size(), 2'468u);
}

// Every prefix and thousands of seeded byte mutations of small valid files
// must decode or be refused, never crash or read out of bounds.
TEST(SoundDecode, SurvivesTruncationAndMutation) {
  const Bytes wav = testing::pcm16_wav(2, 8'000, std::vector<std::int16_t>(64, 1234));
  // Three channels of 3 bytes make a 9-byte frame, so the data is ten whole frames. Both sizes are
  // odd, unlike those of the 16-bit file.
  const Bytes wav24 = riff_wave({{"fmt ", testing::extensible_format_body(1, 3, 8'000, 24)},
                           {"data", pcm_data(9 * 10)}});
  const Bytes ogg = testing::ogg_vorbis(testing::tone(2'000, 1, 8'000), 1, 8'000);
  // A fixed seed gives the same mutations on each run, so a failure can be repeated.
  std::mt19937 random(20'261'217);
  for (const Bytes* file : {&wav, &wav24, &ogg}) {
    // From the empty file up to one byte short of the whole. The results are dropped, since a
    // prefix may be refused or may still hold playable sound.
    for (std::size_t n = 0; n < file->size(); ++n) {
      (void)decode_sound(std::span(file->data(), n), DecodeLimits{});
    }
    for (int round = 0; round < 2'000; ++round) {
      Bytes mutated = *file;
      // Replaces one to four bytes. A position may come up twice or get the value it had, so a few
      // rounds change less or nothing.
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
      }
      auto decoded = decode_sound(mutated, DecodeLimits{});
      // A mutated file may still be valid, so success is allowed, but the result must keep what a
      // player relies on: 1 to 8 channels and whole frames. The channel count is checked first
      // because the last line divides by it.
      if (decoded.ok()) {
        EXPECT_GE(decoded->channels, 1u);
        EXPECT_LE(decoded->channels, 8u);
        EXPECT_EQ(decoded->samples.size() % decoded->channels, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace varnok::client::audio
