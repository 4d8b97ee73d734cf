/*
 * Builds the sentences for model-import and HUD errors, choosing by kind and then filling in the
 * numbers and words stored in the error. Only the fields that belong to the kind are read, so the
 * code that raises an error must set those, and leftovers in others do no harm.
 */
#include "core/wire/core_errors.h"

namespace varnok {

std::string IngestError::message() const {
  using std::to_string;
  switch (kind) {
    case Kind::TooLarge:
      return "model is " + to_string(size) + " bytes, over the " + to_string(limit) + "-byte limit";
    case Kind::NotBinaryGltf:
      return "model is not a binary glTF";
    case Kind::Unreadable:
      return "model is not a readable .glb: " + reason;
    case Kind::ExternalReference:
      return "model refers to `" + uri + "`; only self-contained .glb files are accepted";
    case Kind::EmbeddedImages:
      return "model carries embedded images; textures are pushed separately";
    case Kind::NoBinaryChunk:
      return "model has no embedded binary chunk";
    case Kind::TooMany:
      // The view is copied into a string first because a std::string and a string_view cannot be
      // joined with + in every language version.
      return "model declares " + to_string(count) + " " + std::string(what) + ", over the limit of " +
             to_string(limit);
    case Kind::IndexOutOfRange:
      return "model has " + std::string(what) + " index " + to_string(index) + ", outside 0.." + to_string(bound);
    case Kind::AccessorMismatch:
      return "model's " + std::string(attribute) + " is declared " + found + ", which is not " +
             std::string(expected);
    case Kind::SparseAccessor:
      return "model's " + std::string(attribute) + " is a sparse accessor, which is not accepted";
    case Kind::Inconsistent:
      return "model is inconsistent: " + reason;
    case Kind::ParserPanicked:
      return "the model parser panicked";
  }
  // Each listed kind has returned by now, so this serves only a value outside the enumeration and
  // keeps the function from ending without a result.
  return "the model parser panicked";
}

std::string HudDrawError::message() const {
  // With just two kinds, whatever is not TooManyCommands is worded as a text that is too long; a
  // third kind would need its own branch here and in debug().
  if (kind == Kind::TooManyCommands)
    return "this frame already has " + std::to_string(limit) + " draw commands, which is all it may have";
  return "that text is " + std::to_string(len) + " bytes, over the " + std::to_string(limit) +
         " a HUD string may be";
}

std::string HudDrawError::debug() const {
  if (kind == Kind::TooManyCommands) return "TooManyCommands { limit: " + std::to_string(limit) + " }";
  return "TextTooLong { len: " + std::to_string(len) + ", limit: " + std::to_string(limit) + " }";
}

}  // namespace varnok
