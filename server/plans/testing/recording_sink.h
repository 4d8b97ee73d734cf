// A mod edit queue for tests: keeps what it is handed, refuses once it holds
// `capacity` edits, and refuses whole materials written in part as the
// shared state does.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "server/plans/stamp_sink.h"

namespace varnok::plans::testing {

struct SinkEdit {
  std::string domain;
  bool merge = false;
  world::WorldEdit edit;  // for a merge: the block, material and mask, kind MaskedBlock

  friend bool operator==(const SinkEdit& a, const SinkEdit& b) {
    return a.domain == b.domain && a.merge == b.merge && a.edit.kind == b.edit.kind &&
           a.edit.material == b.edit.material && a.edit.position == b.edit.position && a.edit.mask == b.edit.mask;
  }
};

class RecordingSink final : public StampSink {
 public:
  bool write(std::string_view domain, const world::WorldEdit& edit) override {
    world::WorldEdit queued = edit;
    if (auto whole = whole_.find(edit.material); whole != whole_.end()) {
      if (edit.kind == world::WorldEdit::Cell) return false;
      if (edit.kind == world::WorldEdit::MaskedBlock && edit.mask != whole->second) return false;
      if (edit.kind == world::WorldEdit::WholeBlock && whole->second != kOccupancyFull) {
        queued = {world::WorldEdit::MaskedBlock, edit.material, edit.position, whole->second};
      }
    }
    if (edits.size() >= capacity) return false;
    edits.push_back({std::string(domain), false, queued});
    return true;
  }
  bool merge(std::string_view domain, BlockPos pos, MaterialId material, uint32_t mask) override {
    if (whole_.contains(material) || edits.size() >= capacity) return false;
    edits.push_back({std::string(domain), true, {world::WorldEdit::MaskedBlock, material, {pos.x, pos.y, pos.z}, mask}});
    return true;
  }
  std::optional<uint32_t> whole_shape(MaterialId material) override {
    auto it = whole_.find(material);
    return it == whole_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }

  void set_whole(MaterialId material, uint32_t shape) { whole_[material] = shape; }

  std::vector<SinkEdit> edits;
  size_t capacity = 4096;

 private:
  std::map<MaterialId, uint32_t> whole_;
};

}  // namespace varnok::plans::testing
