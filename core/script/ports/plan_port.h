#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cells.h"
#include "core/error.h"
#include "core/pos.h"
#include "core/script/ports/records.h"

namespace varnok::script {

// Why a box could not be captured.
struct PlanCaptureError {
  enum class Kind : uint8_t { TooBig, TooManyBlocks, OutsideBox, PaletteFull, NoWorld, NotLoaded };
  Kind kind = Kind::NoWorld;
  char axis = 'x';  // TooBig: the axis and its length in blocks
  uint32_t length = 0;
  BlockPos pos;     // NotLoaded: a block whose chunk is not held

  // What mods are told: "too big", "too many blocks", "refused" (outside the
  // box, palette full), "no world" or "not loaded".
  std::string_view reason() const;
  std::string message() const;
  Error to_error() const { return Error(message()); }
  friend bool operator==(const PlanCaptureError&, const PlanCaptureError&) = default;
};

// One block of a schematic stamp: an offset from the root, the cells it
// fills (bit x + 3y + 9z) and the material.
struct SchematicBlock {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t dz = 0;
  uint32_t mask = 0;
  MaterialId material = 0;
  friend bool operator==(const SchematicBlock&, const SchematicBlock&) = default;
};

// Plans are shared, not copied: one may hold 65,536 entries.
class PlanPort {
 public:
  virtual ~PlanPort() = default;

  // The blocks of the inclusive box between the corners.
  virtual Result<std::shared_ptr<const Plan>, PlanCaptureError> capture_box(std::string_view domain, BlockPos a,
                                                                            BlockPos b) = 0;
  // Replaces a plan of the same mod and name. Whether it was stored.
  virtual bool save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) = 0;
  // Null when the mod has no plan of that name.
  virtual std::shared_ptr<const Plan> load_plan(std::string_view mod_id, std::string_view name) = 0;
  // In name order.
  virtual std::vector<std::string> plan_names(std::string_view mod_id) = 0;
  // Whether a plan was deleted.
  virtual bool forget_plan(std::string_view mod_id, std::string_view name) = 0;
  // Whether the stamp was queued (no while 8 stamps wait).
  virtual bool stamp_plan(std::string_view domain, BlockPos root, const Plan& plan) = 0;
  // The blocks already turned; written in list order.
  virtual bool stamp_schematic(std::string_view domain, BlockPos root, const std::vector<SchematicBlock>& blocks) = 0;
};

}  // namespace varnok::script
