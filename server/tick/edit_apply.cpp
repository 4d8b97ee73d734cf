/*
 * Carries a decided edit into the world and then into the light queue and the fluid solver, and
 * translates it for clients. Success comes first: a refused edit returns before any follow-up.
 */
#include "server/tick/edit_apply.h"

#include "core/cells.h"
#include "core/fluid_solver.h"
#include "core/log.h"
#include "server/fluid/store.h"
#include "server/tick/world_parts.h"

namespace varnok::tick {

Result<world::EditResult, world::EditError> apply_edit_and_wake(TickContext& ctx, TickFrame& frame,
                                                                std::string_view domain,
                                                                const world::WorldEdit& edit) {
  auto applied = frame.the_world().apply_edit(domain, edit, ctx.generator);
  if (!applied.ok()) return applied;
  const auto& p = edit.position;
  // Only a Cell edit is given in cell coordinates; the other kinds already name a block, and
  // converting those would wake the wrong place.
  const BlockPos block = edit.kind == world::WorldEdit::Cell ? block_of(CellPos{p[0], p[1], p[2]})
                                                             : BlockPos{p[0], p[1], p[2]};
  frame.relight_at(domain, block);
  // Without world parts the edit still applies and is relit, but no fluid wakes.
  if (ctx.parts != nullptr) {
    auto fluids = must_lock(ctx.parts->fluid.write(), "fluid lock");
    fluid::solver::wake_neighbours(fluids->domain_fluid(std::string(domain)).solver, block);
  }
  return applied;
}

wire::BlockChange block_change_of(const world::WorldEdit& edit) {
  const auto& p = edit.position;
  switch (edit.kind) {
    case world::WorldEdit::Cell:
      return {wire::BlockChange::Cell{CellPos{p[0], p[1], p[2]}, edit.material}};
    case world::WorldEdit::MaskedBlock:
      return {wire::BlockChange::Partial{BlockPos{p[0], p[1], p[2]}, edit.material, edit.mask}};
    // Any other kind is told as a full block, without its mask.
    default:
      return {wire::BlockChange::Block{BlockPos{p[0], p[1], p[2]}, edit.material}};
  }
}

}  // namespace varnok::tick
