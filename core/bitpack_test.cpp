/*
 * Exercises BitPacked, which stores fixed-width unsigned entries end to end in 64-bit words, at
 * widths from 0 to 16. Expected contents come from a plain vector and from stream_entry, which
 * rebuilds an entry one bit at a time, so a mistake shared by set() and get() still shows. The
 * later tests cover changing the width, adopting ready-made words and the panics raised for bad
 * arguments.
 */
#include "core/bitpack.h"

#include <gtest/gtest.h>

#include <random>

#include "core/panic.h"

namespace varnok {
namespace {

// Reads stream bit k the way the layout defines it, independent of get().
uint32_t stream_entry(std::span<const uint64_t> words, size_t i, unsigned width) {
  uint32_t v = 0;
  for (unsigned b = 0; b < width; ++b) {
    // The least significant bit comes first: i = 21 with width 3 visits k = 63, 64 and 65.
    size_t k = i * width + b;
    v |= static_cast<uint32_t>((words[k / 64] >> (k % 64)) & 1) << b;
  }
  return v;
}

TEST(BitPacked, EntryStraddlingAWordBoundary) {
  BitPacked a(4096, 3);
  // Both neighbours are written before entry 21, so a straddling write that spills over changes
  // one of them.
  a.set(20, 5);
  a.set(22, 6);
  a.set(21, 7);
  EXPECT_EQ(a.get(21), 7u);
  EXPECT_EQ(a.get(20), 5u);
  EXPECT_EQ(a.get(22), 6u);
  // Entry 21 is stream bits 63..65: bit 63 of word 0, bits 0 and 1 of word 1.
  EXPECT_EQ(a.words()[0] >> 63, 1u);
  EXPECT_EQ(a.words()[1] & 0b11, 0b11u);
  // Writing zero over 7 shows that set() clears the old bits in both words instead of only OR-ing
  // new ones in.
  a.set(21, 0);
  EXPECT_EQ(a.words()[0] >> 63, 0u);
  EXPECT_EQ(a.words()[1] & 0b11, 0u);
  EXPECT_EQ(a.get(22), 6u);

  BitPacked wide(4096, 16);
  // Entry 4095 covers bits 65520 to 65535, the top 16 bits of the last word, hence the shift by
  // 48.
  wide.set(4095, 0xBEEF);
  EXPECT_EQ(wide.words().size(), 1024u);
  EXPECT_EQ(wide.words()[1023], uint64_t{0xBEEF} << 48);
}

TEST(BitPacked, EveryWidthFollowsTheStreamLayout) {
  std::mt19937 rng(7);
  for (uint8_t width = 1; width <= 16; ++width) {
    SCOPED_TRACE(static_cast<int>(width));
    BitPacked a(4096, width);
    EXPECT_EQ(a.words().size(), 64u * width);
    std::vector<uint32_t> want(4096, 0);
    // The upper bound is the largest value that fits, 7 for width 3; set() panics on anything
    // larger.
    std::uniform_int_distribution<uint32_t> value(0, (1u << width) - 1);
    std::uniform_int_distribution<size_t> index(0, 4095);
    // 20000 writes over 4096 slots hit many slots repeatedly, so bits left from an earlier value
    // would surface.
    for (int n = 0; n < 20000; ++n) {
      size_t i = index(rng);
      want[i] = value(rng);
      a.set(i, want[i]);
    }
    std::vector<uint16_t> all(4096);
    a.unpack(all);
    for (size_t i = 0; i < 4096; ++i) {
      ASSERT_EQ(a.get(i), want[i]) << i;
      ASSERT_EQ(stream_entry(a.words(), i, width), want[i]) << i;
      ASSERT_EQ(all[i], want[i]) << i;
    }
    EXPECT_EQ(BitPacked::pack(all, width), a);
    // Lengths that end mid-word pack and unpack the same way.
    std::span<const uint16_t> head(all.data(), 77);
    BitPacked short_array = BitPacked::pack(head, width);
    EXPECT_EQ(short_array.words().size(), BitPacked::words_for(77, width));
    std::vector<uint16_t> back(77);
    short_array.unpack(back);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), head.begin()));
  }
}

TEST(BitPacked, UnusedBitsOfTheLastWordStayZero) {
  BitPacked a(5, 13);  // 65 bits in two words
  // The entries are all ones, yet only bit 64 of the stream falls in word 1, so that word must
  // read 1.
  for (size_t i = 0; i < 5; ++i) a.set(i, 0x1FFF);
  EXPECT_EQ(a.words()[1], 1u);
}

TEST(BitPacked, WidthZeroStoresNothing) {
  BitPacked a(4096, 0);
  EXPECT_TRUE(a.words().empty());
  EXPECT_EQ(a.get(4095), 0u);
  a.set(17, 0);
  EXPECT_EQ(a.get(17), 0u);
}

TEST(BitPacked, RepackKeepsEntries) {
  BitPacked a(4096, 8);
  for (size_t i = 0; i < 4096; ++i) a.set(i, static_cast<uint32_t>(i % 6));
  // i % 6 is at most 5 and fits 3 bits; 4096 * 3 / 64 gives the 192 words.
  BitPacked narrow = a.repack(3);
  EXPECT_EQ(narrow.words().size(), 192u);
  EXPECT_EQ(narrow.width(), 3);
  BitPacked wide = narrow.repack(13);
  for (size_t i = 0; i < 4096; ++i) {
    ASSERT_EQ(narrow.get(i), i % 6);
    ASSERT_EQ(wide.get(i), i % 6);
  }
  EXPECT_TRUE(BitPacked(4096, 4).repack(0).words().empty());
}

TEST(BitPacked, FromWordsChecksWidthThenWordCount) {
  struct Case {
    size_t words;
    size_t len;
    uint8_t width;
    const char* error;  // null when accepted
  };
  // The first row is wrong in both width and count and must report the width. In the second, 4096
  // * 17 / 64 is 1088, so only the width can refuse it.
  const Case cases[] = {
      {0, 4096, 17, "entry width 17 exceeds the maximum of 16 bits"},
      {1088, 4096, 17, "entry width 17 exceeds the maximum of 16 bits"},  // count would match
      {127, 4096, 2, "expected 128 packed words, found 127"},
      {1, 4096, 0, "expected 0 packed words, found 1"},
      {2, 5, 13, nullptr},
      {1, 5, 13, "expected 2 packed words, found 1"},
      {0, 4096, 0, nullptr},
      {1024, 4096, 16, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error ? k.error : "ok");
    std::vector<uint64_t> words(k.words, 0x0123456789ABCDEFull);
    auto r = BitPacked::from_words(words, k.len, k.width);
    if (k.error == nullptr) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->len(), k.len);
      EXPECT_EQ(r->width(), k.width);
      EXPECT_TRUE(std::equal(words.begin(), words.end(), r->words().begin(), r->words().end()));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), k.error);
      EXPECT_EQ(r.error().to_error().message(), k.error);
    }
  }
  EXPECT_EQ(BitPacked::from_words({}, 4096, 17).error(), BitPackedError::too_wide(17));
  EXPECT_EQ(BitPacked::from_words(std::vector<uint64_t>(127), 4096, 2).error(),
            BitPackedError::wrong_word_count(128, 127));
}

TEST(BitPacked, CallerMistakesStopTheThread) {
  BitPacked a(4096, 3);
  BitPacked empty(4096, 0);
  EXPECT_EQ(catch_panic([&] { (void)a.get(4096); }), "index 4096 out of bounds (4096)");
  EXPECT_EQ(catch_panic([&] { a.set(5000, 1); }), "index 5000 out of bounds (4096)");
  EXPECT_EQ(catch_panic([&] { a.set(0, 8); }), "value 8 does not fit in 3 bits");
  EXPECT_EQ(catch_panic([&] { empty.set(0, 1); }), "value 1 does not fit in 0 bits");
  EXPECT_EQ(catch_panic([&] { (void)a.repack(17); }), "bits_per_entry 17 exceeds 16");
  // Entry 9 needs all 3 bits, so narrowing to 2 must panic and not cut the value down to 3.
  a.set(9, 7);
  EXPECT_EQ(catch_panic([&] { (void)a.repack(2); }), "value 7 does not fit in 2 bits");
}

}  // namespace
}  // namespace varnok
