/*
 * Holds a chunk's fluid words, creating the array with the first wet word and dropping it with the
 * last, and converts the layer to and from its run-length payload. Single writes and bulk building
 * both pass words through `normalise`, so `encode` can write them out without checking. Bad
 * coordinates and indices panic, while a bad payload comes back as an error value.
 */
#include "core/fluid.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/panic.h"

namespace varnok {

namespace {

// A normalised word for storage, or nothing when no block can hold it.
std::optional<FluidWord> normalise(FluidWord word) {
  // Dryness is tested first: fluid 3 with amount 0 (bits 96) is not a valid word, yet it is stored
  // as 0 rather than refused.
  if (!word.is_wet()) return FluidWord{};
  if (!word.is_valid()) return std::nullopt;
  return word;
}

uint32_t checked_index(int32_t x, int32_t y, int32_t z) {
  // The cast turns a negative coordinate into a huge unsigned number, so one comparison covers
  // both ends of the range.
  if (static_cast<uint32_t>(x) > 15 || static_cast<uint32_t>(y) > 15 || static_cast<uint32_t>(z) > 15) {
    panic("a fluid layer is addressed with chunk-local coordinates 0 to 15, not (" + std::to_string(x) + ", " +
          std::to_string(y) + ", " + std::to_string(z) + ")");
  }
  return block_index({x, y, z});
}

void check_index(uint32_t index) {
  if (index >= kBlocksPerChunk) {
    panic("a chunk has 4096 blocks, so a fluid layer has no block index " + std::to_string(index));
  }
}

// Payload runs are fixed-width little-endian (u16 count, u16 word), not the
// compact encoding: a run is always 4 bytes, whatever its numbers.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

FluidPayloadError payload_error(FluidPayloadError::Kind kind) {
  FluidPayloadError e;
  e.kind = kind;
  return e;
}

FluidPayloadError wrong_coverage(uint64_t covered) {
  FluidPayloadError e = payload_error(FluidPayloadError::Kind::WrongCoverage);
  e.covered = covered;
  e.expected = kBlocksPerChunk;
  return e;
}

}  // namespace

std::string FluidPayloadError::message() const {
  switch (kind) {
    case Kind::MissingTag:
      return "a fluid payload needs at least a tag byte";
    case Kind::UnknownEncoding:
      return "unknown fluid encoding " + std::to_string(tag);
    case Kind::TruncatedRun:
      return "a fluid payload ended in the middle of a run";
    case Kind::EmptyRun:
      return "a fluid run covers no blocks";
    case Kind::WrongCoverage:
      return "fluid runs cover " + std::to_string(covered) + " blocks; a chunk has " + std::to_string(expected);
    case Kind::InvalidWord:
      return "fluid word " + std::to_string(word) + " is not a state a block can be in";
  }
  return "unknown fluid payload error";
}

FluidLayer::FluidLayer(const FluidLayer& other) : wet_(other.wet_) {
  if (other.words_) words_.emplace(*other.words_);
}

FluidLayer::FluidLayer(const FluidLayer& other, const allocator_type& alloc)
    : words_(alloc.resource()), wet_(other.wet_) {
  if (other.words_) words_.emplace(*other.words_);
}

FluidLayer::FluidLayer(FluidLayer&& other, const allocator_type& alloc)
    : words_(alloc.resource()), wet_(std::exchange(other.wet_, 0)) {
  words_ = std::move(other.words_);
}

FluidLayer& FluidLayer::operator=(const FluidLayer& other) {
  if (this == &other) return *this;
  wet_ = other.wet_;
  if (other.words_) {
    words_.emplace(*other.words_);
  } else {
    words_.reset();
  }
  return *this;
}

FluidLayer& FluidLayer::operator=(FluidLayer&& other) noexcept {
  if (this == &other) return *this;
  words_ = std::move(other.words_);
  wet_ = std::exchange(other.wet_, 0);
  return *this;
}

FluidWord FluidLayer::get(int32_t x, int32_t y, int32_t z) const { return at(checked_index(x, y, z)); }

FluidWord FluidLayer::at(uint32_t index) const {
  check_index(index);
  return words_ ? (*words_)[index] : FluidWord{};
}

bool FluidLayer::set(int32_t x, int32_t y, int32_t z, FluidWord word) {
  return set_at(checked_index(x, y, z), word);
}

bool FluidLayer::set_at(uint32_t index, FluidWord word) {
  check_index(index);
  std::optional<FluidWord> stored = normalise(word);
  // A refused word and an unchanged one both answer false, so the caller cannot tell them apart.
  if (!stored) return false;
  if (!words_) {
    // Drying a block of a dry layer must not create an array, since an array stands for at least
    // one wet block.
    if (!stored->is_wet()) return false;
    words_.emplace()[index] = *stored;
    wet_ = 1;
    return true;
  }
  FluidWord& slot = (*words_)[index];
  if (slot == *stored) return false;
  // The count moves only when a block crosses between dry and wet; going from amount 5 to 9 leaves
  // it alone.
  if (!slot.is_wet() && stored->is_wet()) ++wet_;
  if (slot.is_wet() && !stored->is_wet()) --wet_;
  slot = *stored;
  // Comes after the last use of `slot`, which refers into the array released here.
  if (wet_ == 0) words_.reset();
  return true;
}

FluidLayer FluidLayer::from_words(std::span<const FluidWord, kBlocksPerChunk> words) {
  FluidLayer layer;
  std::array<FluidWord, kBlocksPerChunk>* array = nullptr;
  uint32_t wet = 0;
  for (uint32_t i = 0; i < kBlocksPerChunk; ++i) {
    std::optional<FluidWord> stored = normalise(words[i]);
    // Skipped blocks keep the array's initial 0, and a layer without a wet word never gets an
    // array.
    if (!stored || !stored->is_wet()) continue;
    if (array == nullptr) array = &layer.words_.emplace();
    (*array)[i] = *stored;
    ++wet;
  }
  layer.wet_ = wet;
  return layer;
}

// Cuts the words into the longest runs of equal neighbours. With amount 2 of fluid 1 in block 0
// alone, the result is tag 1, then the runs (1, 34) and (4095, 0): 9 bytes.
std::vector<uint8_t> FluidLayer::encode() const {
  std::vector<uint8_t> out;
  if (!words_) {
    out.push_back(0);
    return out;
  }
  out.push_back(1);
  const auto& w = *words_;
  uint32_t start = 0;
  while (start < kBlocksPerChunk) {
    uint32_t end = start + 1;
    while (end < kBlocksPerChunk && w[end] == w[start]) ++end;
    put_u16(out, static_cast<uint16_t>(end - start));
    put_u16(out, w[start].bits);
    start = end;
  }
  return out;
}

Result<FluidLayer, FluidPayloadError> FluidLayer::decode(std::span<const uint8_t> bytes) {
  using Kind = FluidPayloadError::Kind;
  if (bytes.empty()) return payload_error(Kind::MissingTag);
  uint8_t tag = bytes[0];
  if (tag == 0) {
    if (bytes.size() == 1) return FluidLayer{};
    // Tag 0 already accounts for all 4096 blocks, so each byte after it is reported as one block
    // too many: 3 bytes in total give 4098.
    return wrong_coverage(kBlocksPerChunk + static_cast<uint64_t>(bytes.size() - 1));
  }
  if (tag != 1) {
    FluidPayloadError e = payload_error(Kind::UnknownEncoding);
    e.tag = tag;
    return e;
  }
  std::array<FluidWord, kBlocksPerChunk> words{};
  uint64_t total = 0;
  size_t pos = 1;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) return payload_error(Kind::TruncatedRun);
    uint16_t count = get_u16(&bytes[pos]);
    FluidWord word{get_u16(&bytes[pos + 2])};
    pos += 4;
    if (count == 0) return payload_error(Kind::EmptyRun);
    // Rejected here because `from_words` would silently leave such a block dry.
    if (!word.is_valid()) {
      FluidPayloadError e = payload_error(Kind::InvalidWord);
      e.word = word.bits;
      return e;
    }
    // Must precede the fill, which would otherwise run past the array: with 4000 blocks covered, a
    // run of 97 makes 4097 and fails.
    if (total + count > kBlocksPerChunk) return wrong_coverage(total + count);
    std::fill_n(words.begin() + static_cast<ptrdiff_t>(total), count, word);
    total += count;
  }
  // Catches runs that stop short; a lone tag byte 1 covers 0 blocks.
  if (total != kBlocksPerChunk) return wrong_coverage(total);
  // A payload with the single run (4096, 0) ends up without an array, equal to the layer decoded
  // from tag 0.
  return from_words(words);
}

bool operator==(const FluidLayer& a, const FluidLayer& b) {
  if (a.wet_ != b.wet_) return false;
  if (!a.words_ || !b.words_) return !a.words_ && !b.words_;
  return *a.words_ == *b.words_;
}

}  // namespace varnok
