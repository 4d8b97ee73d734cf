#pragma once

#include <cstdint>
#include <string_view>

#include "core/pos.h"

namespace varnok::script {

class LightPort {
 public:
  virtual ~LightPort() = default;

  // The block's light word: sky light in bits 12-15, red 8-11, green 4-7,
  // blue 0-3; 0 where no chunk is held.
  virtual uint16_t light_at(std::string_view domain, BlockPos pos) = 0;
};

}  // namespace varnok::script
