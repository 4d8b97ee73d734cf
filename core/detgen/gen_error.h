// The errors of density programs, noise sampling and the buffer fills. Scripts
// see them as Lua errors whose message is exactly the text, with no prefix.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace varnok {

struct GenError {
  // The variant numbering is fixed: 0 to 7 in this order.
  enum class Kind : uint8_t {
    TooManyOperations,
    TooManyBuffers,
    StackUnderflow,
    WrongResultCount,
    Empty,
    NotFinite,
    BadStretch,
    BufferSize,
  };

  static constexpr uint64_t kMaxOperations = 4096;
  static constexpr uint64_t kMaxBuffers = 16;

  Kind kind = Kind::Empty;
  uint64_t count = 0;      // TooManyOperations, TooManyBuffers (needed), WrongResultCount
  uint64_t operation = 0;  // StackUnderflow
  uint64_t wanted = 0;     // StackUnderflow
  uint64_t held = 0;       // StackUnderflow
  // NotFinite: one of "a constant", "a noise amplitude", "a noise frequency",
  // "a noise lacunarity", "a noise gain", "a noise stretch", "a clamp bound".
  std::string what;
  float value = 0.0f;  // BadStretch
  uint64_t have = 0;   // BufferSize
  uint64_t want = 0;   // BufferSize

  static GenError too_many_operations(uint64_t count);
  static GenError too_many_buffers(uint64_t needed);
  static GenError stack_underflow(uint64_t operation, uint64_t wanted, uint64_t held);
  static GenError wrong_result_count(uint64_t count);
  static GenError empty();
  static GenError not_finite(std::string what);
  static GenError bad_stretch(float value);
  static GenError buffer_size(uint64_t have, uint64_t want);

  std::string message() const;
  std::string to_string() const { return message(); }
  Error to_error() const { return Error(message()); }
  friend bool operator==(const GenError&, const GenError&) = default;
};

// What a bulk fill of the generation buffer can fail with: a GenError, or one
// of the two failures only a fill meets.
struct FillError {
  enum class Kind : uint8_t { HeightmapSize, Gen, WithinReadsHeight };

  static constexpr uint64_t kChunkColumns = 256;

  Kind kind = Kind::Gen;
  uint64_t have = 0;  // HeightmapSize
  uint64_t want = 0;  // HeightmapSize
  GenError gen;       // Gen
  int32_t y = 0;      // WithinReadsHeight: the chunk's lowest world block height

  FillError() = default;
  // A GenError passes through a fill unchanged.
  FillError(GenError e) : kind(Kind::Gen), gen(std::move(e)) {}

  static FillError heightmap_size(uint64_t have, uint64_t want = kChunkColumns);
  static FillError within_reads_height(int32_t y);

  std::string message() const;
  std::string to_string() const { return message(); }
  Error to_error() const { return Error(message()); }
  friend bool operator==(const FillError&, const FillError&) = default;
};

}  // namespace varnok
