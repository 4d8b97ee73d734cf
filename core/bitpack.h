// A fixed-length array of small unsigned integers packed into 64-bit words.
//
// Layout: the words form one bit stream, stream bit k being bit (k mod 64) of
// word k / 64. Entry i occupies stream bits i*width .. i*width+width-1, least
// significant first, so an entry can straddle two words. The mesher, light and
// fluid code read chunks' indices inline and depend on exactly this layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varnok {

inline constexpr uint8_t kMaxPackedWidth = 16;

// Why stored words could not become an array.
struct BitPackedError {
  enum class Kind : uint8_t { TooWide, WrongWordCount };
  Kind kind = Kind::TooWide;
  uint8_t bits = 0;       // TooWide
  uint64_t expected = 0;  // WrongWordCount
  uint64_t found = 0;     // WrongWordCount

  static BitPackedError too_wide(uint8_t bits) { return {Kind::TooWide, bits, 0, 0}; }
  static BitPackedError wrong_word_count(uint64_t expected, uint64_t found) {
    return {Kind::WrongWordCount, 0, expected, found};
  }

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const BitPackedError&, const BitPackedError&) = default;
};

// The words come from the array's memory resource (the default one unless
// given), so that a store keeping arrays on a resource of its own counts them.
class BitPacked {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;

  // `len` zero entries at `width` bits (width above 16 is a broken invariant).
  BitPacked(size_t len, uint8_t width);
  BitPacked() : BitPacked(0, 0) {}
  BitPacked(const BitPacked&) = default;
  BitPacked(BitPacked&&) noexcept = default;
  BitPacked(const BitPacked& other, const allocator_type& alloc)
      : words_(other.words_, alloc), len_(other.len_), mask_(other.mask_), width_(other.width_) {}
  BitPacked(BitPacked&& other, const allocator_type& alloc)
      : words_(std::move(other.words_), alloc), len_(other.len_), mask_(other.mask_), width_(other.width_) {}
  // Both keep this array's resource.
  BitPacked& operator=(const BitPacked&) = default;
  BitPacked& operator=(BitPacked&&) = default;

  // Takes stored words; checks the width first, then the word count. Entry
  // values are not examined.
  static Result<BitPacked, BitPackedError> from_words(std::vector<uint64_t> words, size_t len, uint8_t width);

  // ceil(len * width / 64).
  static constexpr size_t words_for(size_t len, uint8_t width) { return (len * width + 63) / 64; }

  uint32_t get(size_t i) const {
    if (i >= len_) out_of_bounds(i, len_);
    if (width_ == 0) return 0;
    size_t bit = i * width_;
    size_t j = bit >> 6;
    unsigned s = bit & 63;
    uint64_t v = words_[j] >> s;
    if (s + width_ > 64) v |= words_[j + 1] << (64 - s);
    return static_cast<uint32_t>(v & mask_);
  }

  void set(size_t i, uint32_t value) {
    if (i >= len_) out_of_bounds(i, len_);
    if (value > mask_) too_large(value, width_);
    if (width_ == 0) return;
    size_t bit = i * width_;
    size_t j = bit >> 6;
    unsigned s = bit & 63;
    uint64_t v = value;
    words_[j] = (words_[j] & ~(mask_ << s)) | (v << s);
    if (s + width_ > 64) {
      words_[j + 1] = (words_[j + 1] & ~(mask_ >> (64 - s))) | (v >> (64 - s));
    }
  }

  // The same entries at another width; every entry must fit it.
  BitPacked repack(uint8_t width) const;

  // Whole-array transfers for callers that walk every entry (meshing,
  // validation, compaction); much faster than entry-by-entry get/set.
  // `out` must hold `len()` entries.
  void unpack(std::span<uint16_t> out) const;
  // An array of `values.size()` entries at `width`; every value must fit.
  static BitPacked pack(std::span<const uint16_t> values, uint8_t width);

  size_t len() const { return len_; }
  uint8_t width() const { return width_; }
  std::span<const uint64_t> words() const { return words_; }

  friend bool operator==(const BitPacked&, const BitPacked&) = default;

 private:
  [[noreturn]] static void out_of_bounds(size_t index, size_t len);
  [[noreturn]] static void too_large(uint32_t value, uint8_t width);

  std::pmr::vector<uint64_t> words_;
  size_t len_ = 0;
  uint64_t mask_ = 0;  // 2^width - 1
  uint8_t width_ = 0;
};

}  // namespace varnok
