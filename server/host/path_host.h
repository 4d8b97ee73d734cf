// The mods' walking: routes searched over the lent world, and the one-tick
// steering of a mob toward a place. Both see the world only while the tick
// lends it to a hook call; at any other time the answer is "no world".
//
// Steering: the direction to walk and whether to jump. The body step climbs
// a one-cell rise (a third of a block) by itself, so the steering jumps only
// for a higher rise with room above it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/script/ports/path_port.h"
#include "core/script/ports/records.h"
#include "server/lease/world_lease.h"

namespace varnok::host {

struct SteerAnswer {
  enum State : uint8_t { Going = 0, Arrived = 1, NoWorld = 2 };
  std::array<float, 2> direction{};  // unit (x, z); (0, 0) when arrived or without a world
  bool jump = false;
  uint8_t state = NoWorld;
  friend bool operator==(const SteerAnswer&, const SteerAnswer&) = default;
};

class PathHost final : public script::PathPort {
 public:
  // Within this distance, in blocks, a walker has arrived.
  static constexpr double kArrival = 0.6;

  // `passable` sorted ascending: materials of blocks registered passable.
  // `pool`: the expansions the searches of this tick may still make, refilled
  // by the tick.
  PathHost(std::shared_ptr<WorldLease> lease, std::shared_ptr<const std::vector<MaterialId>> passable,
           std::shared_ptr<std::atomic<uint32_t>> pool)
      : lease_(std::move(lease)), passable_(std::move(passable)), pool_(std::move(pool)) {}

  Result<std::vector<BlockPos>, PathError> find_path(std::string_view domain, script::Point from, script::Point to,
                                                     const PathOptions& options) override;
  std::optional<script::SteerStep> steer(std::string_view domain, script::Point feet, script::Point target,
                                         uint32_t clearance) override;

  // One steering step. `position` and `target` in blocks (only the target's
  // x and z count); `headroom` the blocks of clear space the body needs above
  // a step.
  SteerAnswer next_step(std::string_view domain, const script::Point& position, const script::Point& target,
                        int32_t headroom);

 private:
  std::shared_ptr<WorldLease> lease_;
  std::shared_ptr<const std::vector<MaterialId>> passable_;
  std::shared_ptr<std::atomic<uint32_t>> pool_;
};

}  // namespace varnok::host
