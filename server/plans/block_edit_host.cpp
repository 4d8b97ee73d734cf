#include "server/plans/block_edit_host.h"

#include "core/log.h"

namespace varnok {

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

}  // namespace varnok
