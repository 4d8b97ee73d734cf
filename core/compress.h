// zstd compression of whole buffers. Everything the engine stores or sends
// compressed (chunk blobs, summaries, maps, plans, content slices) is one
// complete frame at level 3, so only one-shot helpers exist here. Decoding is
// always bounded by the caller's output cap: the input comes from disk or the
// network and must never decide how much memory we hand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varnok::zstd {

inline constexpr int kLevel = 3;

struct ZstdError {
  enum class Kind {
    Setup,         // a compression or decompression context could not be made
    Compress,      // the compressor failed; `detail` is zstd's text
    Corrupt,       // the input is not a readable zstd frame; `detail` is the reason
    Incomplete,    // the input ends inside a frame
    TooLarge,      // the output would exceed `limit` bytes
    TrailingData,  // `count` bytes follow the one frame that was expected
  };
  Kind kind = Kind::Corrupt;
  std::string detail;
  uint64_t limit = 0;
  uint64_t count = 0;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const ZstdError&, const ZstdError&) = default;
};

// A dictionary digested once for both directions. Immutable after `load`, so
// one copy may serve any number of threads at once; copies share the tables.
class Dictionary {
 public:
  // Accepts raw content or a trained zstd dictionary; a trained one that does
  // not parse gives `Setup`.
  static Result<Dictionary, ZstdError> load(std::span<const uint8_t> bytes);

  struct Tables;  // opaque outside compress.cpp

 private:
  friend struct DictionaryAccess;
  explicit Dictionary(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const Tables> tables_;
};

// One frame at level 3 recording the content size, with the dictionary when
// one is given.
Result<std::vector<uint8_t>, ZstdError> compress(std::span<const uint8_t> input,
                                                 const Dictionary* dictionary = nullptr);

// The same frame written into `buffer` from `offset` on, for callers that
// reuse one buffer: it is grown to hold the worst case when shorter, never
// shrunk, so bytes past the frame are left as they were. Gives the frame's
// length.
Result<size_t, ZstdError> compress_into(std::span<const uint8_t> input, std::vector<uint8_t>& buffer,
                                        size_t offset, const Dictionary* dictionary = nullptr);

// Decodes exactly one frame into at most `max_output` bytes. Refuses anything
// after the frame (a second frame or stray bytes), a skippable frame in place
// of a data frame, and output past the cap; nothing past the cap is ever
// allocated, whatever the frame header claims.
Result<std::vector<uint8_t>, ZstdError> decompress(std::span<const uint8_t> frame,
                                                   std::size_t max_output,
                                                   const Dictionary* dictionary = nullptr);

// The same checks and output as `decompress`, written to the front of
// `buffer`, which is grown when shorter and never shrunk (bytes past the
// output are left as they were). Gives the output's length.
Result<size_t, ZstdError> decompress_into(std::span<const uint8_t> frame, std::size_t max_output,
                                          std::vector<uint8_t>& buffer, const Dictionary* dictionary = nullptr);

// Decodes every frame of a stream of concatenated frames (skippable frames are
// passed over; empty input gives empty output) into at most `max_output` bytes
// in total. Input that stops inside a frame gives `Incomplete`, whose text is
// "incomplete frame".
Result<std::vector<uint8_t>, ZstdError> decompress_stream(std::span<const uint8_t> input,
                                                          std::size_t max_output);

}  // namespace varnok::zstd
