// The server side of `game.plans` and `game.stamp_schematic`: capturing a box
// of the lent world, keeping a mod's plans in the world store, and queueing
// stamps. Store operations reach the world only while the tick lends it; the
// mod id is always the calling mod's own, so a mod reaches only its plans.
#pragma once

#include <memory>

#include "core/material.h"
#include "core/script/ports/plan_port.h"
#include "server/lease/world_lease.h"
#include "server/plans/stamping.h"

namespace varnok {

class PlanHost final : public script::PlanPort {
 public:
  PlanHost(std::shared_ptr<WorldLease> lease, std::shared_ptr<const MaterialRegistry> materials,
           std::shared_ptr<plans::StampQueue> stamps)
      : lease_(std::move(lease)), materials_(std::move(materials)), stamps_(std::move(stamps)) {}

  Result<std::shared_ptr<const Plan>, script::PlanCaptureError> capture_box(std::string_view domain, BlockPos a,
                                                                            BlockPos b) override;
  bool save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) override;
  std::shared_ptr<const Plan> load_plan(std::string_view mod_id, std::string_view name) override;
  std::vector<std::string> plan_names(std::string_view mod_id) override;
  bool forget_plan(std::string_view mod_id, std::string_view name) override;
  bool stamp_plan(std::string_view domain, BlockPos root, const Plan& plan) override;
  bool stamp_schematic(std::string_view domain, BlockPos root,
                       const std::vector<script::SchematicBlock>& blocks) override;

 private:
  std::shared_ptr<WorldLease> lease_;
  std::shared_ptr<const MaterialRegistry> materials_;
  std::shared_ptr<plans::StampQueue> stamps_;
};

}  // namespace varnok
