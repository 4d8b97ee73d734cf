/*
 * Turns an import failure into its one-line text and cuts UTF-8 text at a character count. Both
 * work on what they are handed and keep no state.
 */
#include "core/model/model.h"

#include <type_traits>

namespace varnok::model {

// The choice is made at compile time for each alternative of `Detail`. The last branch asserts
// that only `ParserPanicked` is left, so an alternative added to the variant without a text here
// stops the build instead of printing the wrong line. The upper end printed for an index is the
// list's length and is itself out of range: index 3 of 3 prints "outside 0..3".
std::string ModelError::to_string() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TooLarge>) {
          return "model is " + std::to_string(e.size) + " bytes, over the " +
                 std::to_string(e.limit) + "-byte limit";
        } else if constexpr (std::is_same_v<E, NotGlb>) {
          return "model is not a binary glTF";
        } else if constexpr (std::is_same_v<E, Unreadable>) {
          return "model is not a readable .glb: " + e.message;
        } else if constexpr (std::is_same_v<E, ExternalUri>) {
          return "model refers to `" + e.uri + "`; only self-contained .glb files are accepted";
        } else if constexpr (std::is_same_v<E, EmbeddedImages>) {
          return "model carries embedded images; textures are pushed separately";
        } else if constexpr (std::is_same_v<E, NoBinaryChunk>) {
          return "model has no embedded binary chunk";
        } else if constexpr (std::is_same_v<E, OverLimit>) {
          return "model declares " + std::to_string(e.count) + " " + std::string(e.what) +
                 ", over the limit of " + std::to_string(e.limit);
        } else if constexpr (std::is_same_v<E, IndexOutOfRange>) {
          return "model has " + std::string(e.what) + " index " + std::to_string(e.index) +
                 ", outside 0.." + std::to_string(e.len);
        } else if constexpr (std::is_same_v<E, InvalidValue>) {
          return "model's " + std::string(e.what) + " is declared " + e.value +
                 ", which is not " + std::string(e.expected);
        } else if constexpr (std::is_same_v<E, SparseAccessor>) {
          return "model's " + std::string(e.what) + " is a sparse accessor, which is not accepted";
        } else if constexpr (std::is_same_v<E, Inconsistent>) {
          return "model is inconsistent: " + std::string(e.reason);
        } else {
          static_assert(std::is_same_v<E, ParserPanicked>);
          return "the model parser panicked";
        }
      },
      detail);
}

// The cut falls just before the first byte of the character that would be one too many, so no
// character is split. With a limit of 2, the bytes 61 C3 A9 62 count one character at 61 and one
// at C3, skip A9, and stop at 62, which returns the first three bytes. Shorter text comes back
// whole.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

}  // namespace varnok::model
