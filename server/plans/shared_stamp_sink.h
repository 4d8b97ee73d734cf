// Stamps and mods' block writes land in the shared state's mod edit queue,
// which keeps whole materials to their own shape.
#pragma once

#include <memory>

#include "server/plans/stamp_sink.h"
#include "server/state/shared_state.h"

namespace varnok::plans {

class SharedStampSink : public StampSink {
 public:
  explicit SharedStampSink(std::shared_ptr<SharedState> state) : state_(std::move(state)) {}

  bool write(std::string_view domain, const world::WorldEdit& edit) override;
  bool merge(std::string_view domain, BlockPos pos, MaterialId material, uint32_t mask) override;
  std::optional<uint32_t> whole_shape(MaterialId material) override;
  Answer write_for(std::string_view mod_id, std::string_view domain, const world::WorldEdit& edit) override;
  Answer merge_for(std::string_view mod_id, std::string_view domain, BlockPos pos, MaterialId material,
                   uint32_t mask) override;
  uint64_t mod_share() override { return state_->mod_edits.share(); }

 private:
  std::shared_ptr<SharedState> state_;
};

}  // namespace varnok::plans
