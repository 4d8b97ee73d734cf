/*
 * Serves the plan calls of mods. Capturing, saving, loading, listing and forgetting need the world
 * and go through `with_world`, which borrows it from the lease for the length of one call and
 * otherwise gives the method's empty answer. Stamping does not touch the lease: it hands the work
 * to the stamp queue and returns the queue's answer.
 */
#include "server/plans/plan_host.h"

#include "core/log.h"

namespace varnok {
namespace {

// Runs `op` on the lent world; `empty` while nothing is lent or the lease is
// poisoned.
template <typename T, typename Op>
T with_world(WorldLease& lease, T empty, Op op) {
  // The guard lives until `op` has returned, so the world is borrowed throughout. The operations
  // here return values of their own, never references into the world.
  auto guard = lease.read();
  // Two separate checks: the read itself may fail, or it may succeed with no world behind it.
  if (!guard.ok() || !**guard) return empty;
  return op(***guard);
}

}  // namespace

Result<std::shared_ptr<const Plan>, script::PlanCaptureError> PlanHost::capture_box(std::string_view domain,
                                                                                    BlockPos a, BlockPos b) {
  using Answer = Result<std::shared_ptr<const Plan>, script::PlanCaptureError>;
  script::PlanCaptureError no_world;
  no_world.kind = script::PlanCaptureError::Kind::NoWorld;
  // The return type is spelled out because the lambda returns an error on one path and a pointer
  // on the other.
  return with_world(*lease_, Answer(no_world), [&](world::ServerWorld& world) -> Answer {
    auto plan = WorldLease::capture_plan(world, *materials_, domain, a, b);
    if (!plan.ok()) return std::move(plan).error();
    return std::shared_ptr<const Plan>(std::make_shared<Plan>(std::move(plan).value()));
  });
}

bool PlanHost::save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) {
  return with_world(*lease_, false, [&](world::ServerWorld& world) {
    // The caller learns only that saving failed; the reason goes to the log.
    auto saved = world.save_plan(mod_id, name, plan);
    if (saved.ok()) return true;
    log::error_chain("varnok_server::plans", "could not save plan `" + std::string(name) + "` for mod `" +
                                           std::string(mod_id) + "`: ", saved.error().to_error());
    return false;
  });
}

std::shared_ptr<const Plan> PlanHost::load_plan(std::string_view mod_id, std::string_view name) {
  return with_world(*lease_, std::shared_ptr<const Plan>(), [&](world::ServerWorld& world) {
    auto loaded = world.load_plan(mod_id, name);
    // A failed load and a load that found no plan both come back as null, and neither is logged
    // here.
    if (!loaded.ok() || !*loaded) return std::shared_ptr<const Plan>();
    return std::shared_ptr<const Plan>(std::make_shared<Plan>(std::move(**loaded)));
  });
}

std::vector<std::string> PlanHost::plan_names(std::string_view mod_id) {
  return with_world(*lease_, std::vector<std::string>(), [&](world::ServerWorld& world) {
    auto names = world.plan_names(mod_id);
    // A failed listing looks the same as a mod without plans.
    return names.ok() ? std::move(names).value() : std::vector<std::string>();
  });
}

bool PlanHost::forget_plan(std::string_view mod_id, std::string_view name) {
  return with_world(*lease_, false, [&](world::ServerWorld& world) {
    auto deleted = world.delete_plan(mod_id, name);
    // True needs both a delete that went through and a true answer from it.
    return deleted.ok() && *deleted;
  });
}

bool PlanHost::stamp_plan(std::string_view domain, BlockPos root, const Plan& plan) {
  // The queue gets its own copy, since `plan` is only borrowed for this call; later changes to the
  // caller's plan do not reach the stamp.
  return stamps_->queue_stamp(domain, root, std::make_shared<const Plan>(plan));
}

bool PlanHost::stamp_schematic(std::string_view domain, BlockPos root,
                               const std::vector<script::SchematicBlock>& blocks) {
  return stamps_->queue_stamp(domain, root, blocks);
}

}  // namespace varnok
