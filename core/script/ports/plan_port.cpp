/*
 * Words a failed capture in two ways: reason() gives a short fixed text, and message() adds the
 * measured length or the block position for the two kinds that use them, else repeats reason().
 */
#include "core/script/ports/plan_port.h"

namespace varnok::script {

std::string_view PlanCaptureError::reason() const {
  switch (kind) {
    case Kind::TooBig: return "too big";
    case Kind::TooManyBlocks: return "too many blocks";
    case Kind::OutsideBox:
    case Kind::PaletteFull: return "refused";
    case Kind::NoWorld: return "no world";
    case Kind::NotLoaded: return "not loaded";
  }
  return "refused";
}

std::string PlanCaptureError::message() const {
  switch (kind) {
    case Kind::TooBig:
      // Length 70 on axis y gives "the box is 70 blocks along y, over the limit of 64".
      return "the box is " + std::to_string(length) + " blocks along " + std::string(1, axis) +
             ", over the limit of 64";
    case Kind::NotLoaded:
      return "the chunk of block (" + std::to_string(pos.x) + ", " + std::to_string(pos.y) + ", " +
             std::to_string(pos.z) + ") is not loaded";
    default: return std::string(reason());
  }
}

}  // namespace varnok::script
