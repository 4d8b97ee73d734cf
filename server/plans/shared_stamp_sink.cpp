/*
 * Turns stamp edits and merges into pushes on the shared state's mod edit queue and maps the
 * queue's answer back to the sink's. A plain write goes through write_for with an empty mod id, so
 * both share one translation of edit kinds, while merge has a push of its own.
 */
#include "server/plans/shared_stamp_sink.h"

namespace varnok::plans {

namespace {

// Refused leaves the switch by break, so it shares the final return with a value outside the
// listed ones.
StampSink::Answer answer_of(ModEditPush push) {
  switch (push) {
    case ModEditPush::Queued:
      return StampSink::Answer::Queued;
    case ModEditPush::OverShare:
      return StampSink::Answer::OverShare;
    case ModEditPush::Refused:
      break;
  }
  return StampSink::Answer::Refused;
}

}  // namespace

bool SharedStampSink::write(std::string_view domain, const world::WorldEdit& edit) {
  return write_for({}, domain, edit) == Answer::Queued;
}

StampSink::Answer SharedStampSink::write_for(std::string_view mod_id, std::string_view domain,
                                             const world::WorldEdit& edit) {
  CellWriteKind kind;
  switch (edit.kind) {
    case world::WorldEdit::WholeBlock:
      kind = CellWriteKind::Block;
      break;
    case world::WorldEdit::Cell:
      kind = CellWriteKind::Cell;
      break;
    case world::WorldEdit::MaskedBlock:
      kind = CellWriteKind::Part;
      break;
    // An unknown kind is refused here, before anything reaches the queue.
    default:
      return Answer::Refused;
  }
  // Only a part write carries a mask. It is zeroed for the other kinds, so a mask left in the edit
  // is not passed on.
  const uint32_t mask = kind == CellWriteKind::Part ? edit.mask : 0;
  return answer_of(state_->push_mod_cell_write_for(mod_id, domain, CellWrite{kind, edit.material, edit.position, mask}));
}

bool SharedStampSink::merge(std::string_view domain, BlockPos pos, MaterialId material, uint32_t mask) {
  return state_->push_mod_merge(domain, material, pos, mask);
}

StampSink::Answer SharedStampSink::merge_for(std::string_view mod_id, std::string_view domain, BlockPos pos,
                                             MaterialId material, uint32_t mask) {
  return answer_of(state_->push_mod_merge_for(mod_id, domain, material, pos, mask));
}

// A material found in the table is whole and its entry is its shape; one that is absent is written
// cell by cell.
std::optional<uint32_t> SharedStampSink::whole_shape(MaterialId material) {
  auto it = state_->tables.whole_materials.find(material);
  if (it == state_->tables.whole_materials.end()) return std::nullopt;
  return it->second;
}

}  // namespace varnok::plans
