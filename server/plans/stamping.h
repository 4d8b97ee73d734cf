// Stamping plans and schematics into the world. A stamp may cover hundreds of
// thousands of cells, so a mod's request only queues a job; every tick turns
// at most 256 cell units of the queued jobs into mod edits, which the tick's
// edit step applies like any other mod write. Stamping never touches a chunk.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/material.h"
#include "core/panic.h"
#include "core/plan.h"
#include "core/script/ports/plan_port.h"
#include "server/plans/stamp_sink.h"

namespace varnok::plans {

using Schematic = std::vector<script::SchematicBlock>;

struct StampJob {
  std::string domain;
  std::variant<std::shared_ptr<const Plan>, Schematic> body;
  // Plan blocks this job has written already: later entries of the same
  // block merge into it cell by cell.
  std::set<std::array<uint16_t, 3>> placed;
  uint64_t cursor = 0;  // the next entry
  BlockPos origin;      // where offset (0, 0, 0) lands
};

class StampQueue {
 public:
  static constexpr size_t kMaxJobs = 8;
  static constexpr uint64_t kBudget = 256;  // cell units a call

  explicit StampQueue(std::shared_ptr<const MaterialRegistry> materials) : materials_(std::move(materials)) {}

  // No while 8 jobs wait; the body is dropped then.
  bool queue_stamp(std::string_view domain, BlockPos origin, std::variant<std::shared_ptr<const Plan>, Schematic> body);
  // Hands at most 256 cell units of edits to the sink (one entry more when it
  // is the first of the call) and answers the units handed over.
  uint64_t stamp_plan(StampSink& sink);
  size_t len();

 private:
  Guarded<std::deque<StampJob>> jobs_{"the stamp queue"};
  std::shared_ptr<const MaterialRegistry> materials_;
};

}  // namespace varnok::plans
