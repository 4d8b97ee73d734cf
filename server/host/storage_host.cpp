#include "server/host/storage_host.h"

namespace varnok {

std::optional<script::StoredValue> StorageHost::get(std::string_view mod_id, std::string_view key) {
  auto cache = storage_->lock();
  if (!cache.ok()) return std::nullopt;
  return (*cache)->get(mod_id, key);
}

std::optional<script::QuotaRefusal> StorageHost::set(std::string_view mod_id, std::string_view key,
                                                     const std::optional<script::StoredValue>& value) {
  auto cache = storage_->lock();
  if (!cache.ok()) return std::nullopt;
  ModStorageCache& held = **cache;
  if (value) {
    const ModStorageCache::Usage now = held.usage(mod_id);
    const std::optional<StorageValue> old = held.get(mod_id, key);
    const uint64_t before = old ? ModStorageCache::entry_bytes(key, *old) : 0;
    const uint64_t after = ModStorageCache::entry_bytes(key, *value);
    if (!old && now.keys >= key_quota_) {
      return script::QuotaRefusal{"storage keys", key_quota_,
                                  "storage.set: mod `" + std::string(mod_id) + "` already stores " +
                                      std::to_string(key_quota_) +
                                      " keys, its share of the world's; clear some with storage.set(key, nil) first"};
    }
    if (after > before && now.bytes - before + after > byte_quota_) {
      return script::QuotaRefusal{"storage bytes", byte_quota_,
                                  "storage.set: this value would take the storage of mod `" + std::string(mod_id) +
                                      "` past its " + std::to_string(byte_quota_) +
                                      " bytes of keys and values, its share of the world's; clear or shorten some "
                                      "first"};
    }
  }
  held.set(mod_id, key, value);
  return std::nullopt;
}

std::vector<std::string> StorageHost::keys(std::string_view mod_id, std::string_view prefix) {
  auto cache = storage_->lock();
  if (!cache.ok()) return {};
  return (*cache)->keys(mod_id, prefix);
}

}  // namespace varnok
