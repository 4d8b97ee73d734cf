// `game.set_block` and its masked forms: the block's name becomes its runtime
// material and the edit is queued for the tick. The answer says whether the
// edit was queued, not whether it landed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/script/ports/block_edit_port.h"
#include "server/plans/stamp_sink.h"

namespace varnok {

class BlockEditHost final : public script::BlockEditPort {
 public:
  // `names`: every registered block's qualified id and runtime material.
  BlockEditHost(std::shared_ptr<plans::StampSink> edits, std::map<std::string, MaterialId, std::less<>> names)
      : edits_(std::move(edits)), names_(std::move(names)) {}

  bool set_block(std::string_view domain, BlockPos pos, std::string_view block) override;
  bool set_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) override;
  bool merge_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) override;
  // Past the mod's share of the tick's edit queue the refusal names it.
  Result<bool, script::QuotaRefusal> write_for(std::string_view mod_id, const Write& write) override;

 private:
  std::optional<MaterialId> material_of(std::string_view block) const;

  std::shared_ptr<plans::StampSink> edits_;
  std::map<std::string, MaterialId, std::less<>> names_;
};

}  // namespace varnok
