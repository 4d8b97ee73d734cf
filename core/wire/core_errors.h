// Errors that the model import and the HUD drawing raise. They are plain
// values whose texts players and mod authors read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok {

// The model import refused a binary glTF model.
struct IngestError {
  enum class Kind : uint8_t {
    TooLarge,           // size, limit
    NotBinaryGltf,      //
    Unreadable,         // reason
    ExternalReference,  // uri
    EmbeddedImages,     //
    NoBinaryChunk,      //
    TooMany,            // what, count, limit
    IndexOutOfRange,    // what, index, bound
    AccessorMismatch,   // attribute, found, expected
    SparseAccessor,     // attribute
    Inconsistent,       // reason
    ParserPanicked,     //
  };
  Kind kind = Kind::NotBinaryGltf;
  uint64_t size = 0, limit = 0, count = 0, index = 0, bound = 0;
  // Texts the import passes; `what`, `attribute`, `expected` and the
  // inconsistency reason are its own fixed words.
  std::string reason, uri, found;
  std::string_view what, attribute, expected;

  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const IngestError&, const IngestError&) = default;
};

// A HUD script's frame asked for more than a frame may hold.
struct HudDrawError {
  enum class Kind : uint8_t { TooManyCommands, TextTooLong };
  Kind kind = Kind::TooManyCommands;
  uint64_t len = 0;
  uint64_t limit = 0;

  static HudDrawError too_many_commands(uint64_t limit) { return {Kind::TooManyCommands, 0, limit}; }
  static HudDrawError text_too_long(uint64_t len, uint64_t limit) { return {Kind::TextTooLong, len, limit}; }

  std::string message() const;
  // The variant and its fields by name: `TextTooLong { len: 3, limit: 2 }`.
  std::string debug() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const HudDrawError&, const HudDrawError&) = default;
};

}  // namespace varnok
