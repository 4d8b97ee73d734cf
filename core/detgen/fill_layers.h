// Surface strata: turf over soil over stone, chosen per block by a category
// field and laid by depth below a terrain field, so a band follows the smooth
// surface while a category edge stays on a block edge.
#pragma once

#include <cstdint>
#include <span>

#include "core/cells.h"
#include "core/detgen/buffer.h"
#include "core/detgen/density.h"
#include "core/detgen/gen_error.h"
#include "core/error.h"

namespace varnok {

struct StrataLayer {
  // The block code the layer takes; kEveryCode takes every block.
  static constexpr int32_t kEveryCode = -1;
  int32_t code = kEveryCode;
  float from = 0.0f;  // inclusive
  float to = 0.0f;    // exclusive, may be infinite
  MaterialId material = 0;
};

// A category sample as a block code: the nearest integer (halves up),
// saturating, NaN giving 0.
int32_t strata_code(float sample);

// The first layer matching (code, depth) wins; a cell no layer claims keeps
// its material. `layers` is never empty. Either field failing to evaluate
// ends the fill before anything is written.
Result<void, GenError> fill_layers(ChunkBuffer& buffer, const Density& depth, const Density& code, uint64_t seed,
                                   std::span<const StrataLayer> layers);

}  // namespace varnok
