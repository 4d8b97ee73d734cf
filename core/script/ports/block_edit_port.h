#pragma once

#include <cstdint>
#include <string_view>

#include "core/pos.h"

namespace varnok::script {

// Every write is queued for the next tick; each answers whether it was
// queued (no for a block id nothing registered). Masks are 27-bit cell masks.
class BlockEditPort {
 public:
  virtual ~BlockEditPort() = default;

  // The whole block becomes the material ("engine:air" clears it).
  virtual bool set_block(std::string_view domain, BlockPos pos, std::string_view block) = 0;
  // The masked cells become the material, the others air.
  virtual bool set_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) = 0;
  // The masked cells become the material, the others keep what they hold.
  virtual bool merge_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) = 0;
};

}  // namespace varnok::script
