#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/identity/uuid.h"
#include "core/inventory/stack.h"
#include "core/script/ports/quota.h"

namespace varnok::script {

// Named world containers. Slots are counted from 0.
class ContainerPort {
 public:
  virtual ~ContainerPort() = default;

  // False when a container of that name exists (its size stays).
  virtual bool make_container(std::string_view name, uint32_t slots) = 0;
  // `make_container` for a mod, refused past the mod's container quota.
  virtual Result<bool, QuotaRefusal> make_container_for(std::string_view mod_id, std::string_view name,
                                                        uint32_t slots) {
    (void)mod_id;
    return make_container(name, slots);
  }
  virtual bool open_container(std::string_view name, const PlayerUuid& player) = 0;
  virtual bool close_container(std::string_view name, const PlayerUuid& player) = 0;
  // Every slot, empty ones as none; none for an unknown container.
  virtual std::optional<std::vector<std::optional<Stack>>> container(std::string_view name) = 0;
  // The units that went in.
  virtual uint32_t container_give(std::string_view name, std::optional<uint32_t> slot, const Stack& stack) = 0;
  // The units removed from stacks of exactly the kind `what`.
  virtual uint32_t container_take(std::string_view name, std::optional<uint32_t> slot, const StackKey& what,
                                  uint32_t units) = 0;
  // The stacks it held; the container is gone. None when it was not broken.
  virtual std::optional<std::vector<Stack>> break_container(std::string_view name) = 0;
  virtual std::optional<PlayerUuid> container_holder(std::string_view name) = 0;
  // Names that start with the prefix, in byte order.
  virtual std::vector<std::string> containers(std::string_view prefix) = 0;
};

}  // namespace varnok::script
