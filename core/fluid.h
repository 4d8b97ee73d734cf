// A chunk's fluid: one 16-bit word per block, and the run-length payload in
// which the layer is stored and sent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/resource_box.h"

namespace varnok {

// What one block holds of a fluid: the amount in cells (bits 0-4) and the
// fluid id (bits 5-12). A block is wet only when both are non-zero.
struct FluidWord {
  static constexpr uint16_t kMaxAmount = 27;
  static constexpr uint16_t kMaxFluid = 15;

  uint16_t bits = 0;

  // `amount` must fit its five bits; `fluid` is any id, valid or not.
  static constexpr FluidWord of(uint16_t fluid, uint16_t amount) {
    return FluidWord{static_cast<uint16_t>((fluid << 5) | amount)};
  }

  constexpr uint16_t amount() const { return bits & 0x1F; }
  constexpr uint16_t fluid() const { return (bits >> 5) & 0xFF; }
  constexpr bool is_wet() const { return amount() != 0 && fluid() != 0; }
  // A state a block can be in: 0, or amount 1-27 of fluid 1-15 with nothing
  // above the id's four bits. The payload decoder accepts exactly these words.
  constexpr bool is_valid() const {
    return bits == 0 || (amount() >= 1 && amount() <= kMaxAmount && (bits >> 5) >= 1 && (bits >> 5) <= kMaxFluid);
  }

  friend bool operator==(FluidWord, FluidWord) = default;
};

struct FluidPayloadError {
  enum class Kind : uint8_t { MissingTag, UnknownEncoding, TruncatedRun, EmptyRun, WrongCoverage, InvalidWord };

  Kind kind = Kind::MissingTag;
  uint8_t tag = 0;         // UnknownEncoding
  uint64_t covered = 0;    // WrongCoverage
  uint64_t expected = 0;   // WrongCoverage
  uint16_t word = 0;       // InvalidWord

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const FluidPayloadError&, const FluidPayloadError&) = default;
};

// Either absent (the chunk is dry; no storage at all) or an array of 4096
// words with the count of wet ones; the array exists exactly while that count
// is above 0.
//
// The layer only ever holds words its own decoder accepts, so a layer encoded
// on one side of the wire always decodes on the other: a dry word is stored as
// 0, and a word no block can be in (amount above 27, id above 15) is refused.
// Its words come from the layer's memory resource, as a light layer's values do.
class FluidLayer {
 public:
  using allocator_type = std::pmr::polymorphic_allocator<>;

  FluidLayer() = default;
  explicit FluidLayer(const allocator_type& alloc) : words_(alloc.resource()) {}
  FluidLayer(const FluidLayer& other);
  FluidLayer(const FluidLayer& other, const allocator_type& alloc);
  FluidLayer(FluidLayer&& other, const allocator_type& alloc);
  FluidLayer& operator=(const FluidLayer& other);
  FluidLayer(FluidLayer&&) noexcept = default;
  // Keeps this layer's resource.
  FluidLayer& operator=(FluidLayer&& other) noexcept;
  allocator_type get_allocator() const { return allocator_type(words_.resource()); }

  // Chunk-local coordinates, each 0 to 15.
  FluidWord get(int32_t x, int32_t y, int32_t z) const;
  FluidWord at(uint32_t index) const;

  // True when the layer changed. A dry word is written as 0; a word that is
  // not a state a block can be in is refused: nothing changes and the answer
  // is false.
  bool set(int32_t x, int32_t y, int32_t z, FluidWord word);
  bool set_at(uint32_t index, FluidWord word);

  // Words in block-index order; each is taken as `set` would take it.
  static FluidLayer from_words(std::span<const FluidWord, kBlocksPerChunk> words);

  std::vector<uint8_t> encode() const;
  static Result<FluidLayer, FluidPayloadError> decode(std::span<const uint8_t> bytes);

  bool is_dry() const { return words_ == nullptr; }
  uint32_t wet_count() const { return wet_; }

  friend bool operator==(const FluidLayer& a, const FluidLayer& b);

 private:
  ResourceBox<std::array<FluidWord, kBlocksPerChunk>> words_;
  uint32_t wet_ = 0;
};

// How one fluid behaves in the server's fluid step.
struct FluidRule {
  uint32_t waterlogs_at = 14;
  uint32_t evaporates = 0;
  uint8_t tick_rate = 1;
  bool washes = true;
  friend bool operator==(const FluidRule&, const FluidRule&) = default;
};


}  // namespace varnok
