/*
 * Finds and trims white space in UTF-8 text by decoding one character at a time. Forward scans
 * step by the decoded length, while trimming the end has to search backwards for where the last
 * character begins. Malformed bytes decode as invalid with length 1, so they stop a trim and are
 * stepped over by a search.
 */
#include "core/modload/unicode.h"

#include <cstdint>

namespace varnok::modload {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the character starting at `i`; its length is 1 for a byte that does not
// begin a well-formed sequence (which then never counts as white space).
struct Decoded {
  std::uint32_t cp;
  std::size_t length;
  bool valid;
};

// Requires `i < s.size()`, since the first byte is read unchecked.
Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  std::uint32_t cp;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // `cp` starts with the lead byte's payload bits; `min` is the smallest code point that needs
    // this many bytes.
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  if (i + n > s.size()) return {0, 1, false};
  for (std::size_t k = 1; k < n; ++k) {
    std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return {0, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 A0 would
  // decode to 0x20, a space, but that is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 1, false};
  return {cp, n, true};
}

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_ending_at(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    Decoded d = decode_at(s, end - n);
    // The length must equal `n`, or the character would not end at `end`. For E3 80 80 the first
    // two tries land on continuation bytes and the third gives U+3000.
    if (d.valid && d.length == n) return is_white_space(d.cp) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    Decoded d = decode_at(text, start);
    if (!d.valid || !is_white_space(d.cp)) break;
    start += d.length;
  }
  std::size_t end = text.size();
  // Stopping at `start` makes text that is all white space come out as an empty view.
  while (end > start) {
    std::size_t n = white_space_ending_at(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

WhiteSpaceHit find_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Decoded d = decode_at(text, i);
    if (d.valid && is_white_space(d.cp)) return {i, d.length};
    i += d.length;
  }
  return {std::string_view::npos, 0};
}

}  // namespace varnok::modload
