/*
 * Turns the block names mods use into runtime materials and passes the edits on to the sink. Every
 * entry point resolves the name first and gives up with false, before the sink is touched, when
 * nothing is registered under it. The plain calls return the sink's own answer, while `write_for`
 * also names the mod, so that a mod past its share gets a refusal instead of a plain false.
 */
#include "server/plans/block_edit_host.h"

#include "core/log.h"
#include "core/script/quota_log.h"

namespace varnok {

// The match is exact, and the map's transparent comparator lets the view be looked up without
// building a string.
std::optional<MaterialId> BlockEditHost::material_of(std::string_view block) const {
  auto it = names_.find(block);
  if (it != names_.end()) return it->second;
  log::debug("varnok_server::plans", "a mod asked to place a block nothing registered", {{"block", block}});
  return std::nullopt;
}

bool BlockEditHost::set_block(std::string_view domain, BlockPos pos, std::string_view block) {
  const std::optional<MaterialId> material = material_of(block);
  if (!material) return false;
  return edits_->write(domain, world::WorldEdit{world::WorldEdit::WholeBlock, *material, {pos.x, pos.y, pos.z}, 0});
}

bool BlockEditHost::set_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) {
  const std::optional<MaterialId> material = material_of(block);
  if (!material) return false;
  return edits_->write(domain,
                       world::WorldEdit{world::WorldEdit::MaskedBlock, *material, {pos.x, pos.y, pos.z}, mask});
}

bool BlockEditHost::merge_cells(std::string_view domain, BlockPos pos, std::string_view block, uint32_t mask) {
  const std::optional<MaterialId> material = material_of(block);
  if (!material) return false;
  return edits_->merge(domain, pos, *material, mask);
}

// Three outcomes: true for queued, false for an unknown block or an edit the sink did not queue,
// and a refusal only when the mod is over its share.
Result<bool, script::QuotaRefusal> BlockEditHost::write_for(std::string_view mod_id, const Write& write) {
  const std::optional<MaterialId> material = material_of(write.block);
  if (!material) return false;
  const BlockPos pos = write.pos;
  plans::StampSink::Answer answer;
  // A write without a mask covers the whole block, and its `merge` flag is not looked at. With a
  // mask, `merge` chooses between merging the cells and a masked write.
  if (!write.mask) {
    answer = edits_->write_for(mod_id, write.domain,
                               world::WorldEdit{world::WorldEdit::WholeBlock, *material, {pos.x, pos.y, pos.z}, 0});
  } else if (write.merge) {
    answer = edits_->merge_for(mod_id, write.domain, pos, *material, *write.mask);
  } else {
    answer = edits_->write_for(
        mod_id, write.domain, world::WorldEdit{world::WorldEdit::MaskedBlock, *material, {pos.x, pos.y, pos.z}, *write.mask});
  }
  if (answer == plans::StampSink::Answer::OverShare) return script::block_write_refusal(mod_id, edits_->mod_share());
  return answer == plans::StampSink::Answer::Queued;
}

}  // namespace varnok
