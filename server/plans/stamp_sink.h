// Where mods' terrain writes go: the shared state's queue of mod edits, which
// the tick applies in its edit step. Stamping and `game.set_block` both write
// through it, so neither ever touches a chunk itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cells.h"
#include "core/pos.h"
#include "server/world/server_world.h"

namespace varnok::plans {

class StampSink {
 public:
  virtual ~StampSink() = default;

  // Whether the edit was queued. No when the queue is full (that passes once
  // the tick drains it) or when a whole material is asked for in part.
  virtual bool write(std::string_view domain, const world::WorldEdit& edit) = 0;
  // The masked cells take the material; the block's other cells stay.
  virtual bool merge(std::string_view domain, BlockPos pos, MaterialId material, uint32_t mask) = 0;
  // The shape of a whole material (one that exists only in its own shape);
  // none for a material that is written cell by cell.
  virtual std::optional<uint32_t> whole_shape(MaterialId material) = 0;

  bool is_whole(MaterialId material) { return whole_shape(material).has_value(); }

  // A mod's own writes (`game.set_block`), within its share of the queue.
  // A sink without shares writes as above.
  enum class Answer : uint8_t { Queued, Refused, OverShare };
  virtual Answer write_for(std::string_view mod_id, std::string_view domain, const world::WorldEdit& edit) {
    (void)mod_id;
    return write(domain, edit) ? Answer::Queued : Answer::Refused;
  }
  virtual Answer merge_for(std::string_view mod_id, std::string_view domain, BlockPos pos, MaterialId material,
                           uint32_t mask) {
    (void)mod_id;
    return merge(domain, pos, material, mask) ? Answer::Queued : Answer::Refused;
  }
  // The writes one mod may queue a tick.
  virtual uint64_t mod_share() { return UINT64_MAX; }
};

}  // namespace varnok::plans
