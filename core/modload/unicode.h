// Unicode white space (the White_Space property), with which manifests trim names
// and split dependency entries.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnok::modload {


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
