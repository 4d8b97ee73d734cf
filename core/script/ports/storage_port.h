#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/script/ports/quota.h"

namespace varnok::script {

// What a mod may store under a key: a text, a number or a flag.
using StoredValue = std::variant<std::string, double, bool>;

// Each mod has its own keys; every operation names the calling mod.
class StoragePort {
 public:
  virtual ~StoragePort() = default;

  virtual std::optional<StoredValue> get(std::string_view mod_id, std::string_view key) = 0;
  // None removes the key. A write that would take the mod past its storage
  // quota is refused and changes nothing; removing is never refused.
  virtual std::optional<QuotaRefusal> set(std::string_view mod_id, std::string_view key,
                                          const std::optional<StoredValue>& value) = 0;
  // The mod's keys that start with the prefix, in byte order.
  virtual std::vector<std::string> keys(std::string_view mod_id, std::string_view prefix) = 0;
};

}  // namespace varnok::script
