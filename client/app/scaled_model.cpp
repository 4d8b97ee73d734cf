/*
 * Copies a model and multiplies its vertex positions by a scale, leaving them untouched when the
 * scale is practically 1.
 */
#include "client/app/scaled_model.h"

#include <cmath>
#include <limits>

namespace varnok::client {

model::Model scaled_model_copy(const model::Model& model, float scale) {
  model::Model copy = model;
  // A NaN scale fails this test too and yields a plain copy.
  if (std::fabs(scale - 1.0f) > std::numeric_limits<float>::epsilon()) {
    for (model::ModelVertex& v : copy.vertices) {
      for (float& x : v.position) x *= scale;
    }
  }
  return copy;
}

}  // namespace varnok::client
