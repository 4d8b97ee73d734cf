#include "core/bitpack.h"

#include "core/panic.h"

namespace varnok {

namespace {

[[noreturn]] void too_wide(unsigned width) {
  panic("bits_per_entry " + std::to_string(width) + " exceeds " + std::to_string(kMaxPackedWidth));
}

uint64_t mask_for(uint8_t width) { return width == 0 ? 0 : (~uint64_t{0} >> (64 - width)); }

}  // namespace

std::string BitPackedError::message() const {
  switch (kind) {
    case Kind::TooWide:
      return "entry width " + std::to_string(bits) + " exceeds the maximum of 16 bits";
    case Kind::WrongWordCount:
      return "expected " + std::to_string(expected) + " packed words, found " + std::to_string(found);
  }
  return {};
}

BitPacked::BitPacked(size_t len, uint8_t width) : len_(len), mask_(mask_for(width)), width_(width) {
  if (width > kMaxPackedWidth) too_wide(width);
  words_.assign(words_for(len, width), 0);
}

Result<BitPacked, BitPackedError> BitPacked::from_words(std::vector<uint64_t> words, size_t len, uint8_t width) {
  if (width > kMaxPackedWidth) return BitPackedError::too_wide(width);
  size_t expected = words_for(len, width);
  if (words.size() != expected) return BitPackedError::wrong_word_count(expected, words.size());
  BitPacked out(0, width);
  out.words_ = std::move(words);
  out.len_ = len;
  return out;
}

BitPacked BitPacked::repack(uint8_t width) const {
  BitPacked out(len_, width);
  // set() stops on an entry that does not fit, as for any narrowing.
  for (size_t i = 0; i < len_; ++i) out.set(i, get(i));
  return out;
}

void BitPacked::out_of_bounds(size_t index, size_t len) {
  panic("index " + std::to_string(index) + " out of bounds (" + std::to_string(len) + ")");
}

void BitPacked::too_large(uint32_t value, uint8_t width) {
  panic("value " + std::to_string(value) + " does not fit in " + std::to_string(width) + " bits");
}

}  // namespace varnok
