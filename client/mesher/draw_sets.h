// The materials that are drawn otherwise than as plain opaque cells, by class;
// rebuilt from each material table the server sends.
#pragma once

#include <set>

#include "core/cells.h"

namespace varnok::client {

struct MaterialDrawSets {
  // Blended, and hidden only against cells of the same class.
  std::set<MaterialId> transparent;
  // Holes in the texture; the inside of a mass of such blocks is drawn opaque.
  std::set<MaterialId> cutout;
  // Drawn as sprite cards instead of faces.
  std::set<MaterialId> billboard;
  // Billboards drawn as two crossed cards.
  std::set<MaterialId> cross;
  // Drawn by a model instead of faces.
  std::set<MaterialId> model;
  // Blocks whose light flickers.
  std::set<MaterialId> flicker;
};

}  // namespace varnok::client
