#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/pos.h"
#include "core/script/ports/quota.h"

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

  // One of the three on behalf of a mod: no mask is the whole block, a mask
  // with `merge` merges. Past the mod's share of the tick's edits the
  // refusal says why; a host without shares writes as above.
  struct Write {
    std::string_view domain;
    BlockPos pos;
    std::string_view block;
    std::optional<uint32_t> mask;
    bool merge = false;
  };
  virtual Result<bool, QuotaRefusal> write_for(std::string_view mod_id, const Write& write) {
    (void)mod_id;
    if (!write.mask) return set_block(write.domain, write.pos, write.block);
    if (write.merge) return merge_cells(write.domain, write.pos, write.block, *write.mask);
    return set_cells(write.domain, write.pos, write.block, *write.mask);
  }
};

}  // namespace varnok::script
