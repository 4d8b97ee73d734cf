// Import of a binary glTF (GLB) model pushed by a mod. The file is hostile:
// every size is bounded before memory is committed, only self-contained files
// are accepted, nothing is ever read from the file system, and any failure,
// a fault inside a reader included, comes back as a `ModelError`.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/model/model.h"

namespace varnok::model::ingest {

using ModelResult = Result<Model, ModelError>;

// `parse_glb` with every fault inside it caught: one that the glTF reader's
// parse does not already turn into its own text gives "the model parser
// panicked".
ModelResult load_glb(std::span<const uint8_t> bytes, const ModelLimits& limits);

// The import's steps in order; the first failure is the result.
ModelResult parse_glb(std::span<const uint8_t> bytes, const ModelLimits& limits);

// `Unreadable` with "the container parser panicked": a fault caught around the
// glTF reader's parse.
ModelError parser_panic_error();

}  // namespace varnok::model::ingest
