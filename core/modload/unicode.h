// The bits of Unicode that manifests need: UTF-8 validity, and white space (the
// White_Space property) with which names are trimmed and dependency entries split.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnok::modload {

// Well-formed UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

// Byte offset and byte length of the first white-space character, or
// (npos, 0) when there is none. Bytes that are not valid UTF-8 are not white space.
struct WhiteSpaceHit {
  std::size_t offset;
  std::size_t length;
};
WhiteSpaceHit find_white_space(std::string_view text);

}  // namespace varnok::modload
