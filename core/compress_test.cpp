/*
 * Checks the zstd helpers against frames from the compressor, from zstd directly and from
 * hand-written bytes. The shared helpers run the allocating and the buffer-reusing variants side
 * by side, so most cases cover both and require them to agree. The tests then pin down round
 * trips, the exact output cap, which error each malformed input gives, dictionary use across
 * threads, and streams of several frames.
 */
#include "core/compress.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace varnok::zstd {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = ZstdError::Kind;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A fixed seed gives the same bytes on every run, and random bytes leave the compressor almost
// nothing to shorten.
Bytes noise(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

Bytes repeating(std::size_t n) {
  Bytes out(n);
  // The text is 13 characters long, so the modulus leaves out the literal's terminating zero.
  // Every result is a prefix of any longer one, which the dictionary test depends on.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>("varnok chunk "[i % 13]);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Also checks that writing into a reused buffer, after a header and in front
// of stale bytes, gives the same frame.
Bytes must_compress(const Bytes& input, const Dictionary* dict = nullptr) {
  auto r = compress(input, dict);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // Five bytes with an offset of 3 leave two stale bytes where the frame begins, and too little
  // space, so the call has to overwrite as well as grow.
  Bytes buffer(5, 0xEE);
  auto into = compress_into(input, buffer, 3, dict);
  EXPECT_TRUE(into.ok()) << into.error().message();
  if (r.ok() && into.ok()) {
    EXPECT_EQ(Bytes(buffer.begin() + 3, buffer.begin() + 3 + static_cast<ptrdiff_t>(*into)), r.value());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), Bytes(3, 0xEE));
  }
  // The expectations above do not stop the test, so a failure hands back an empty frame instead of
  // reading a missing value.
  return r.ok() ? r.value() : Bytes{};
}

// `decompress`, checked against `decompress_into` (into a buffer holding
// stale bytes), which must give the same output or the same error.
Result<Bytes, ZstdError> decompress_both(std::span<const uint8_t> frame, std::size_t cap,
                                         const Dictionary* dict = nullptr) {
  auto whole = decompress(frame, cap, dict);
  // Seven stale bytes cover both cases: a shorter output leaves some of them behind, a longer one
  // forces growth. Only the reported length is compared.
  Bytes buffer(7, 0xEE);
  auto into = decompress_into(frame, cap, buffer, dict);
  EXPECT_EQ(whole.ok(), into.ok());
  if (whole.ok() && into.ok()) {
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*into)), whole.value());
  }
  if (!whole.ok() && !into.ok()) {
    // Compares kind, detail, limit and count, so both variants must also word the failure alike.
    EXPECT_EQ(whole.error(), into.error());
  }
  return whole;
}

// A frame whose header leaves the content size out, as streaming writers make.
Bytes frame_without_size(const Bytes& input) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  Bytes out(ZSTD_compressBound(input.size()));
  // `ZSTD_compress2` honours parameters set on the context; `ZSTD_compressCCtx` would ignore the
  // cleared size flag.
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), input.data(), input.size());
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// A hand-made frame: single-segment header with an 8-byte content size, then
// one RLE block of 16 'A's. The header may lie about the size.
Bytes rle_frame(uint64_t declared_size) {
  Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
  // Low byte first: 16 goes in as 0x10 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(declared_size >> (8 * i)));
  // Block header: last block, type RLE, 16 bytes regenerated.
  f.insert(f.end(), {0x83, 0x00, 0x00, 'A'});
  return f;
}

TEST(Zstd, RoundTripsOneFrameThatRecordsItsSize) {
  // The sizes run from nothing to 3 MiB, which is more than one zstd block can hold, and include
  // data that does not shrink.
  const std::vector<Bytes> inputs = {{}, text_bytes("a"), repeating(4096), noise(100000, 7), repeating(3 << 20)};
  for (const auto& input : inputs) {
    Bytes frame = must_compress(input);
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), input.size());
    // The cap equals the input size, so each round trip also shows that an exact fit is accepted,
    // down to a cap of 0 for empty input.
    auto back = decompress_both(frame, input.size());
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back.value(), input);
  }
}

// Shows that the hand-made frame is valid when its header is truthful, so the later refusals of
// `rle_frame` come from the declared size alone.
TEST(Zstd, HandMadeFrameDecodes) {
  auto r = decompress_both(rle_frame(16), 16);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), Bytes(16, 'A'));
}

TEST(Zstd, OutputCapIsExactAndNeverTrustsTheHeader) {
  const Bytes big = repeating(5000);
  struct Case {
    const char* name;
    Bytes frame;
    std::size_t cap;
    bool fits;
  };
  // The cases with a declared size are settled from the header, while those without one are
  // settled by the decoder running out of room. The empty frame under a cap of 0 goes through with
  // a null destination.
  const Case cases[] = {
      {"declared size at the cap", must_compress(big), 5000, true},
      {"declared size one past the cap", must_compress(big), 4999, false},
      {"unknown size at the cap", frame_without_size(big), 5000, true},
      {"unknown size one past the cap", frame_without_size(big), 4999, false},
      {"empty content with no room", must_compress({}), 0, true},
      // Were this header believed, the decoder would reserve a terabyte.
      {"header claims 2^40 bytes", rle_frame(uint64_t{1} << 40), 4 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decompress_both(c.frame, c.cap);
    if (c.fits) {
      ASSERT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Kind::TooLarge);
      // The error must name the caller's full cap, whichever way the excess was found.
      EXPECT_EQ(r.error().limit, c.cap);
      EXPECT_EQ(r.error().message(), "the data decompresses to more than " + std::to_string(c.cap) + " bytes");
    }
  }
}

TEST(Zstd, RefusesAnythingButExactlyOneDataFrame) {
  const Bytes frame = must_compress(text_bytes("one frame only"));
  Bytes truncated(frame.begin(), frame.end() - 1);
  // A complete skippable frame: four bytes of magic, a little-endian length of 2, then two bytes
  // of payload. Its 10 bytes are the count expected when it trails a data frame.
  Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD};
  struct Case {
    const char* name;
    Bytes input;
    Kind kind;
    uint64_t count;
  };
  // `count` is set only for `TrailingData` and stays 0 for the other kinds. The last case declares
  // 17 bytes over a block that yields 16.
  const Case cases[] = {
      {"two frames", concat(frame, frame), Kind::TrailingData, frame.size()},
      {"one stray byte after the frame", concat(frame, {0}), Kind::TrailingData, 1},
      {"a frame then a skippable frame", concat(frame, skippable), Kind::TrailingData, skippable.size()},
      {"a skippable frame alone", skippable, Kind::Corrupt, 0},
      {"frame cut short", truncated, Kind::Incomplete, 0},
      {"empty input", {}, Kind::Incomplete, 0},
      {"not zstd at all", text_bytes("plain text, no magic"), Kind::Corrupt, 0},
      {"header claims more than the blocks hold", rle_frame(17), Kind::Corrupt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decompress_both(c.input, 1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message();
    EXPECT_EQ(r.error().count, c.count);
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(Zstd, CorruptFramesGiveZstdsReasonInLowerCase) {
  auto r = decompress_both(text_bytes("plain text, no magic"), 100);
  ASSERT_FALSE(r.ok());
  // zstd's own text starts with a capital U, so an exact match also covers the lowering of the
  // first letter.
  EXPECT_EQ(r.error().message(), "unknown frame descriptor");
}

TEST(Zstd, DictionaryIsNeededToReadWhatItWrote) {
  // These bytes do not start with zstd's dictionary magic, so they are loaded as raw content.
  const Bytes dict_bytes = repeating(2000);
  auto dict = Dictionary::load(dict_bytes);
  ASSERT_TRUE(dict.ok()) << dict.error().message();

  // The input is a prefix of the dictionary, so the frame can refer back to it from the first
  // byte. That is why it must come out smaller than the plain one.
  const Bytes input = repeating(1500);
  Bytes with = must_compress(input, &dict.value());
  Bytes without = must_compress(input);
  EXPECT_LT(with.size(), without.size());

  auto back = decompress_both(with, input.size(), &dict.value());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), input);
  // Without the dictionary those references point at bytes the decoder does not have.
  EXPECT_FALSE(decompress_both(with, input.size()).ok());

  // A frame written without a dictionary still reads with one offered.
  auto plain = decompress_both(without, input.size(), &dict.value());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), input);
}

TEST(Zstd, MalformedTrainedDictionaryIsRefused) {
  // The dictionary magic promises entropy tables that do not follow.
  Bytes bogus = {0x37, 0xA4, 0x30, 0xEC, 1, 2, 3, 4, 5, 6, 7, 8};
  // Without the leading magic the same bytes would be accepted as raw content; with it zstd has to
  // parse them, and that fails.
  auto r = Dictionary::load(bogus);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Setup);
}

TEST(Zstd, SharedDictionaryServesThreadsAtOnce) {
  auto dict = Dictionary::load(repeating(2000));
  ASSERT_TRUE(dict.ok());
  // The copy shares the tables with `dict`, so all four threads read the same ones.
  const Dictionary shared = dict.value();
  std::vector<std::thread> threads;
  // One counter per thread, so the increments need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The rest is by
    // reference, which holds because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // `i` stays below 50, so the seeds `t * 100 + i` never repeat between threads and a mix-up
        // of their data would show as a mismatch.
        Bytes input = concat(repeating(300 + i), noise(20, static_cast<uint32_t>(t * 100 + i)));
        auto frame = compress(input, &shared);
        if (!frame.ok()) {
          ++failures[t];
          continue;
        }
        auto back = decompress_both(frame.value(), input.size(), &shared);
        if (!back.ok() || back.value() != input) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(ZstdStream, JoinsEveryFrameAndSkipsSkippableOnes) {
  const Bytes a = text_bytes("first slice, ");
  const Bytes b = repeating(700);
  // Uses the last of the sixteen skippable magics, where the single-frame test uses the first, so
  // both ends of the range are covered.
  const Bytes skippable = {0x5F, 0x2A, 0x4D, 0x18, 0x01, 0x00, 0x00, 0x00, 0xEE};
  // Mixes a sized frame, a skippable one, one without a size and an empty one, so both decoding
  // paths append to the same output.
  const Bytes stream = concat(concat(concat(must_compress(a), skippable), frame_without_size(b)), must_compress({}));
  auto r = decompress_stream(stream, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), concat(a, b));

  auto empty = decompress_stream({}, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

TEST(ZstdStream, RefusesCutFramesAndOutputPastTheCapAcrossFrames) {
  const Bytes frame = must_compress(repeating(10));
  // The first frame is whole and decodes; the second lacks its last two bytes, and the call must
  // still fail as a whole.
  Bytes cut = concat(frame, Bytes(frame.begin(), frame.end() - 2));
  auto incomplete = decompress_stream(cut, 100);
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().message(), "incomplete frame");

  const Bytes two = concat(frame, frame);
  // Two frames of 10 bytes fit a cap of 20 exactly. At 19 each would fit alone, so the refusal
  // shows that the cap counts the total.
  EXPECT_TRUE(decompress_stream(two, 20).ok());
  auto over = decompress_stream(two, 19);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, Kind::TooLarge);
  EXPECT_EQ(over.error().limit, 19u);

  // The leftover matches no frame magic, so it is reported as `Corrupt` and not as a frame cut
  // short.
  auto junk = decompress_stream(concat(frame, text_bytes("junk")), 100);
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().kind, Kind::Corrupt);
}

}  // namespace
}  // namespace varnok::zstd
