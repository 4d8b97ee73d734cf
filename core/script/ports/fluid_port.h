#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/fluid.h"
#include "core/pos.h"

namespace varnok::script {

class FluidPort {
 public:
  virtual ~FluidPort() = default;

  // 0 for a dry block or a chunk not held.
  virtual FluidWord fluid_at(std::string_view domain, BlockPos pos) = 0;
  // Whether the word was written.
  virtual bool set_fluid(std::string_view domain, BlockPos pos, FluidWord word) = 0;
  // The fluid's number in the world's fluid list (1 to 15); none for a name no
  // fluid bears.
  virtual std::optional<uint8_t> fluid_id(std::string_view fluid) = 0;
};

}  // namespace varnok::script
