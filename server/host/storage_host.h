// The server side of game.storage: every call reads or writes the in-memory
// cache at once; the save phase writes the changed keys back. A poisoned cache
// answers none or an empty list and drops what a `set` hands in.
#pragma once

#include <memory>

#include "core/panic.h"
#include "core/script/ports/storage_port.h"
#include "server/host/mod_quotas.h"
#include "server/host/mod_storage_cache.h"

namespace varnok {

class StorageHost final : public script::StoragePort {
 public:
  explicit StorageHost(std::shared_ptr<Guarded<ModStorageCache>> storage, uint64_t key_quota = host::kModStorageKeys,
                       uint64_t byte_quota = host::kModStorageBytes)
      : storage_(std::move(storage)), key_quota_(key_quota), byte_quota_(byte_quota) {}

  std::optional<script::StoredValue> get(std::string_view mod_id, std::string_view key) override;
  // Within the mod's share of the world's keys and bytes.
  std::optional<script::QuotaRefusal> set(std::string_view mod_id, std::string_view key,
                                          const std::optional<script::StoredValue>& value) override;
  std::vector<std::string> keys(std::string_view mod_id, std::string_view prefix) override;

 private:
  std::shared_ptr<Guarded<ModStorageCache>> storage_;
  uint64_t key_quota_;
  uint64_t byte_quota_;
};

}  // namespace varnok
