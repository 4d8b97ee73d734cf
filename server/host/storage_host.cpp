#include "server/host/storage_host.h"

namespace varnok {

std::optional<script::StoredValue> StorageHost::get(std::string_view mod_id, std::string_view key) {
  auto cache = storage_->lock();
  if (!cache.ok()) return std::nullopt;
  return (*cache)->get(mod_id, key);
}

void StorageHost::set(std::string_view mod_id, std::string_view key, const std::optional<script::StoredValue>& value) {
  auto cache = storage_->lock();
  if (cache.ok()) (*cache)->set(mod_id, key, value);
}

std::vector<std::string> StorageHost::keys(std::string_view mod_id, std::string_view prefix) {
  auto cache = storage_->lock();
  if (!cache.ok()) return {};
  return (*cache)->keys(mod_id, prefix);
}

}  // namespace varnok
