#include "core/bitpack.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
  out.words_.assign(words.begin(), words.end());
  out.len_ = len;
  return out;
}

BitPacked BitPacked::repack(uint8_t width) const {
  if (width > kMaxPackedWidth) too_wide(width);
  // pack() stops on an entry that does not fit, as set() would.
  std::vector<uint16_t> entries(len_);
  unpack(entries);
  return pack(entries, width);
}

void BitPacked::unpack(std::span<uint16_t> out) const {
  if (out.size() != len_)
    panic("unpack into " + std::to_string(out.size()) + " entries, array holds " + std::to_string(len_));
  if (width_ == 0) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    // In memory the words are the stream's bytes in order, so an entry is one
    // unaligned 8-byte load, a shift under 8 and a mask: no branch per entry.
    // Entries whose load would pass the last word take the walk below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(words_.data());
    const size_t stream_bytes = words_.size() * sizeof(uint64_t);
    size_t i = 0;
    for (size_t bit = 0; i < len_ && (bit >> 3) + 8 <= stream_bytes; ++i, bit += width_) {
      uint64_t v;
      std::memcpy(&v, bytes + (bit >> 3), sizeof v);
      out[i] = static_cast<uint16_t>((v >> (bit & 7)) & mask_);
    }
    for (; i < len_; ++i) out[i] = static_cast<uint16_t>(get(i));
  } else {
    // Walk the stream once, refilling a 64-bit window as bits run out.
    const uint64_t* word = words_.data();
    uint64_t window = 0;
    unsigned have = 0;
    for (size_t i = 0; i < len_; ++i) {
      if (have >= width_) {
        out[i] = static_cast<uint16_t>(window & mask_);
        window >>= width_;
        have -= width_;
      } else {
        uint64_t next = *word++;
        uint64_t v = window | (next << have);  // have < width <= 16, so the shift is in range
        out[i] = static_cast<uint16_t>(v & mask_);
        unsigned used = width_ - have;  // bits taken from `next`
        window = used == 64 ? 0 : next >> used;
        have = 64 - used;
      }
    }
  }
}

BitPacked BitPacked::pack(std::span<const uint16_t> values, uint8_t width) {
  BitPacked out(values.size(), width);
  if (width == 0) {
    for (uint16_t v : values) {
      if (v != 0) too_large(v, 0);
    }
    return out;
  }
  uint64_t* word = out.words_.data();
  uint64_t window = 0;
  unsigned have = 0;  // bits already in `window`
  for (uint16_t v : values) {
    if (v > out.mask_) too_large(v, width);
    window |= uint64_t{v} << have;
    have += width;
    if (have >= 64) {
      *word++ = window;
      have -= 64;
      // The bits of v that did not fit start the next word.
      window = have == 0 ? 0 : uint64_t{v} >> (width - have);
    }
  }
  if (have > 0) *word = window;
  return out;
}

void BitPacked::out_of_bounds(size_t index, size_t len) {
  panic("index " + std::to_string(index) + " out of bounds (" + std::to_string(len) + ")");
}

void BitPacked::too_large(uint32_t value, uint8_t width) {
  panic("value " + std::to_string(value) + " does not fit in " + std::to_string(width) + " bits");
}

}  // namespace varnok
