// A server's model at the size its registration asks for.
#pragma once

#include "core/model/model.h"

namespace varnok::client {

// An independent copy of `model` whose vertex positions are multiplied by
// `scale`; a scale within one float epsilon of 1 copies them bit for bit.
// Joints and clips are copied unscaled.
model::Model scaled_model_copy(const model::Model& model, float scale);

}  // namespace varnok::client
