// Text inside a TOML basic string, for the places that write TOML by hand.
#pragma once

#include <string>
#include <string_view>

namespace varnok {

// The inside of a TOML basic string holding `text`: quotes and backslashes
// escaped, tab, line feed and carriage return as \t, \n, \r, every other
// control character as \uXXXX.
std::string toml_escaped(std::string_view text);

}  // namespace varnok
