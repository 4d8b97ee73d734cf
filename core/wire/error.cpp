/*
 * Words each wire error by its kind, with the stored sizes, counts and names filled in.
 */
#include "core/wire/error.h"

namespace varnok::wire {

std::string WireError::message() const {
  switch (kind) {
    case Kind::TooLarge:
      // The frame limit, whatever was measured.
      return "message is " + std::to_string(len) + " bytes, over the 1048576-byte limit";
    case Kind::Empty:
      return "message is empty";
    case Kind::Malformed:
      return "malformed message";
    case Kind::TrailingBytes:
      return "message decoded with " + std::to_string(count) + " trailing bytes";
    case Kind::Invalid:
      // The text is handed out as it was given, with no prefix, so it must make sense alone.
      return text;
    case Kind::FieldTooLarge:
      return std::string(field) + " is " + std::to_string(len) + " bytes, over the " + std::to_string(max) +
             "-byte limit";
    case Kind::Encode:
      return "could not encode message";
  }
  // Reached only by a kind outside the enumeration.
  return "malformed message";
}

}  // namespace varnok::wire
