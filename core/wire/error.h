// The error of the message codec (decoding and encoding) and of the message
// checks. A plain value without a cause chain, so tests and callers can match
// on its kind and fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace varnok::wire {

struct WireError {
  // The order is fixed: callers and logs refer to kinds by position.
  enum class Kind : uint8_t {
    TooLarge,       // len
    Empty,          //
    Malformed,      //
    TrailingBytes,  // count
    Invalid,        // text
    FieldTooLarge,  // field, len, max
    Encode,         // code
  };

  Kind kind = Kind::Malformed;
  uint64_t len = 0;
  uint64_t count = 0;
  uint64_t max = 0;
  // Always a string literal: field names are fixed texts of the checks.
  std::string_view field;
  std::string text;
  // The encoder's own error code; not part of the text.
  uint8_t code = 0;

  static WireError too_large(uint64_t len) { return of(Kind::TooLarge, len); }
  static WireError empty() { return of(Kind::Empty); }
  static WireError malformed() { return of(Kind::Malformed); }
  static WireError trailing_bytes(uint64_t count) {
    WireError e = of(Kind::TrailingBytes);
    e.count = count;
    return e;
  }
  static WireError invalid(std::string text) {
    WireError e = of(Kind::Invalid);
    e.text = std::move(text);
    return e;
  }
  static WireError field_too_large(std::string_view field, uint64_t len, uint64_t max) {
    WireError e = of(Kind::FieldTooLarge, len);
    e.max = max;
    e.field = field;
    return e;
  }
  static WireError encode(uint8_t code) {
    WireError e = of(Kind::Encode);
    e.code = code;
    return e;
  }

  std::string message() const;
  Error to_error() const { return Error(message()); }

  friend bool operator==(const WireError&, const WireError&) = default;

 private:
  static WireError of(Kind kind, uint64_t len = 0) {
    WireError e;
    e.kind = kind;
    e.len = len;
    return e;
  }
};

}  // namespace varnok::wire
