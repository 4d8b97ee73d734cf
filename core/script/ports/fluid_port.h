#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/fluid.h"
#include "core/error.h"
#include "core/pos.h"
#include "core/script/ports/quota.h"

namespace varnok::script {

class FluidPort {
 public:
  virtual ~FluidPort() = default;

  // 0 for a dry block or a chunk not held.
  virtual FluidWord fluid_at(std::string_view domain, BlockPos pos) = 0;
  // Whether the word was written.
  virtual bool set_fluid(std::string_view domain, BlockPos pos, FluidWord word) = 0;
  // `set_fluid` for a mod, refused when the write would make the mod hold
  // more chunks of fluid waiting for their chunk than its quota allows.
  virtual Result<bool, QuotaRefusal> set_fluid_for(std::string_view mod_id, std::string_view domain, BlockPos pos,
                                                   FluidWord word) {
    (void)mod_id;
    return set_fluid(domain, pos, word);
  }
  // The fluid's number in the world's fluid list (1 to 15); none for a name no
  // fluid bears.
  virtual std::optional<uint8_t> fluid_id(std::string_view fluid) = 0;
};

}  // namespace varnok::script
