// One tick of walking a mob toward a place: the direction to walk and whether
// to jump. The body step climbs a one-cell rise (a third of a block) by
// itself, so the steering jumps only for a higher rise with room above it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/script/ports/records.h"
#include "server/lease/world_lease.h"

namespace varnok {

struct SteerAnswer {
  enum State : uint8_t { Going = 0, Arrived = 1, NoWorld = 2 };
  std::array<float, 2> direction{};  // unit (x, z); (0, 0) when arrived or without a world
  bool jump = false;
  uint8_t state = NoWorld;
  friend bool operator==(const SteerAnswer&, const SteerAnswer&) = default;
};

class PathHost {
 public:
  // Within this distance, in blocks, a walker has arrived.
  static constexpr double kArrival = 0.6;

  // `passable` sorted ascending: materials of blocks registered passable.
  PathHost(std::shared_ptr<WorldLease> lease, std::shared_ptr<const std::vector<MaterialId>> passable)
      : lease_(std::move(lease)), passable_(std::move(passable)) {}

  // `position` and `target` in blocks (only the target's x and z count);
  // `headroom` the blocks of clear space the body needs above a step.
  SteerAnswer steer(std::string_view domain, const script::Point& position, const script::Point& target,
                    int32_t headroom);

 private:
  std::shared_ptr<WorldLease> lease_;
  std::shared_ptr<const std::vector<MaterialId>> passable_;
};

}  // namespace varnok
