// The window icon: a small PNG built into the program, decoded to 8-bit RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace varnok::client::program {

struct IconImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // top row first
};

// The PNG's bytes as built in.
std::string_view icon_png();

// Decodes a PNG as 8-bit RGBA; none when it does not decode, is not 8-bit RGBA, or is larger
// than 256 x 256 (an icon never is).
std::optional<IconImage> decode_icon(std::string_view png);

}  // namespace varnok::client::program
