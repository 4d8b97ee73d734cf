/*
 * Keeps the allowlist as one metadata record in the world store, encoded as a flag followed by a
 * counted list of player ids. The overloads taking a store only pass its connection on, so the
 * encoding and error handling live in the connection versions.
 */
#include "core/persist/allowlist.h"

#include "core/wire/compact.h"

namespace varnok {
namespace {

constexpr std::string_view kAllowlist = "allowlist";

Result<StoredAllowlist, wire::WireError> decode(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  StoredAllowlist out;
  out.enforced = VARNOK_TRY(r.read_bool());
  // Ids carry no length of their own: two entries are the count 2 followed by 64 raw bytes.
  auto permitted = VARNOK_TRY(r.read_list<PlayerUuid>([](wire::Reader& item) -> Result<PlayerUuid, wire::WireError> {
    std::array<uint8_t, 32> raw{};
    VARNOK_TRY(item.read_raw(raw));
    return PlayerUuid(raw);
  }));
  VARNOK_TRY(r.finish());
  out.permitted.insert(permitted.begin(), permitted.end());
  return out;
}

}  // namespace

StoreResult<std::optional<StoredAllowlist>> load_allowlist(WorldStore& store) {
  return load_allowlist(store.connection());
}

StoreResult<void> save_allowlist(WorldStore& store, const StoredAllowlist& allowlist) {
  return save_allowlist(store.connection(), allowlist);
}

StoreResult<std::optional<StoredAllowlist>> load_allowlist(sqlite::Connection& conn) {
  std::optional<std::vector<uint8_t>> bytes = VARNOK_TRY(WorldStore::get_meta(conn, kAllowlist));
  // A record never saved is a success with no value, distinct from a saved list that is empty.
  if (!bytes) return std::optional<StoredAllowlist>{};
  auto decoded = decode(*bytes);
  // Decoding fails with a wire error, so it is converted here to a store error naming the record's
  // key.
  if (!decoded.ok()) return StoreError::unreadable_record(std::string(kAllowlist), decoded.error().to_error());
  return std::optional<StoredAllowlist>(std::move(decoded).value());
}

// The write order must mirror decode, or records already saved become unreadable.
StoreResult<void> save_allowlist(sqlite::Connection& conn, const StoredAllowlist& allowlist) {
  wire::Writer w;
  w.write_bool(allowlist.enforced);
  w.write_list_len(allowlist.permitted.size());
  for (const PlayerUuid& uuid : allowlist.permitted) w.write_raw(uuid.bytes());
  return WorldStore::put_meta(conn, kAllowlist, w.bytes());
}

}  // namespace varnok
