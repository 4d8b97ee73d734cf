#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/path/search.h"
#include "core/pos.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// The next move of an entity walking toward a point.
struct SteerStep {
  std::array<float, 2> walk{};  // direction (x, z)
  bool jump = false;
  bool arrived = false;
  friend bool operator==(const SteerStep&, const SteerStep&) = default;
};

class PathPort {
 public:
  virtual ~PathPort() = default;

  // The route of block positions from start to goal, or why there is none
  // (NoWorld while nothing is lent).
  virtual Result<std::vector<BlockPos>, PathError> find_path(std::string_view domain, Point from, Point to,
                                                             const PathOptions& options) = 0;
  // `clearance` is the whole blocks of height the body needs. None while no
  // world is lent.
  virtual std::optional<SteerStep> steer(std::string_view domain, Point feet, Point target, uint32_t clearance) = 0;
};

}  // namespace varnok::script
