#include "core/persist/mod_data.h"

#include <bit>
#include <cstring>

#include "core/compress.h"
#include "core/log.h"
#include "core/persist/store.h"
#include "core/wire/compact.h"

namespace varnok {

namespace {

constexpr std::string_view kLogTarget = "varnok_core::persist";

// The kinds of a stored value, by variant index.
enum : uint32_t { kText = 0, kNumber = 1, kFlag = 2, kKinds = 3 };

}  // namespace

std::vector<uint8_t> encode_storage_value(const StorageValue& value) {
  wire::Writer w;
  w.write_variant(static_cast<uint32_t>(value.index()));
  if (const auto* text = std::get_if<std::string>(&value)) {
    w.write_string(*text);
  } else if (const auto* number = std::get_if<double>(&value)) {
    w.write_f64(*number);
  } else {
    w.write_bool(std::get<bool>(value));
  }
  return w.take();
}

Result<StorageValue, wire::WireError> decode_storage_value(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  switch (VARNOK_TRY(r.read_variant(kKinds))) {
    case kText: return StorageValue(VARNOK_TRY(r.read_string()));
    case kNumber: return StorageValue(VARNOK_TRY(r.read_f64()));
    default: return StorageValue(VARNOK_TRY(r.read_bool()));
  }
}

std::vector<uint8_t> encode_plan(const Plan& plan) {
  wire::Writer w;
  w.write_u16(plan.size_x);
  w.write_u16(plan.size_y);
  w.write_u16(plan.size_z);
  w.write_list_len(plan.names.size());
  for (const std::string& name : plan.names) w.write_string(name);
  w.write_list_len(plan.cells.size());
  for (const PlanCell& cell : plan.cells) {
    w.write_u32(cell.index);
    w.write_u16(cell.name);
    w.write_u32(cell.mask);
  }
  return w.take();
}

Result<Plan, wire::WireError> decode_plan(std::span<const uint8_t> bytes) {
  wire::Reader r(bytes);
  Plan plan;
  plan.size_x = VARNOK_TRY(r.read_u16());
  plan.size_y = VARNOK_TRY(r.read_u16());
  plan.size_z = VARNOK_TRY(r.read_u16());
  plan.names = VARNOK_TRY(r.read_list<std::string>([](wire::Reader& in) { return in.read_string(); }));
  plan.cells = VARNOK_TRY(r.read_list<PlanCell>([](wire::Reader& in) -> Result<PlanCell, wire::WireError> {
    PlanCell cell;
    cell.index = VARNOK_TRY(in.read_u32());
    cell.name = VARNOK_TRY(in.read_u16());
    cell.mask = VARNOK_TRY(in.read_u32());
    return cell;
  }));
  return plan;
}

std::optional<std::string> plan_fault(const Plan& plan) {
  if (plan.size_x == 0 || plan.size_y == 0 || plan.size_z == 0) return "the plan's box is empty";
  if (plan.names.size() > Plan::kMaxNames) return "the plan names more than 65536 materials";
  if (plan.cells.size() > Plan::kMaxCells) return "the plan holds more than 65536 entries";
  const uint64_t blocks = uint64_t{plan.size_x} * plan.size_y * plan.size_z;
  for (const PlanCell& cell : plan.cells) {
    if (cell.index >= blocks) return "an entry lies outside the plan's box";
    if (cell.name >= plan.names.size()) return "an entry names a material the plan does not list";
  }
  return std::nullopt;
}

// ---- Mod storage ----

StoreResult<ModStorage> WorldStore::load_mod_storage(std::string_view mod_id) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT key, value FROM mod_storage WHERE mod_id = ?1 ORDER BY key"));
  VARNOK_TRY(st.bind_all({mod_id}));
  ModStorage out;
  while (VARNOK_TRY(st.step())) {
    std::string key = VARNOK_TRY(st.column_text(0));
    std::vector<uint8_t> bytes = VARNOK_TRY(st.column_blob(1));
    auto value = decode_storage_value(bytes);
    if (!value.ok()) return StoreError::mod_storage(std::string(mod_id), std::move(key), value.error().message());
    out.insert_or_assign(std::move(key), std::move(value).value());
  }
  return out;
}

StoreResult<void> WorldStore::apply_mod_storage(std::string_view mod_id, std::span<const ModStorageChange> changes) {
  // Dropped uncommitted on any early return, which rolls the batch back.
  auto transaction = VARNOK_TRY(connection_.begin());
  for (const ModStorageChange& change : changes) {
    if (change.value) {
      std::vector<uint8_t> bytes = encode_storage_value(*change.value);
      VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO mod_storage (mod_id, key, value) VALUES (?1, ?2, ?3)",
                                     {mod_id, change.key, sqlite::Blob{bytes}}));
    } else {
      VARNOK_TRY(connection_.execute("DELETE FROM mod_storage WHERE mod_id = ?1 AND key = ?2", {mod_id, change.key}));
    }
  }
  VARNOK_TRY(transaction.commit());
  return {};
}

// ---- Maps ----

StoreResult<std::vector<StoredMap>> WorldStore::load_maps() {
  auto st = VARNOK_TRY(
      connection_.prepare("SELECT mod_id, name, side, scale, origin_x, origin_z, samples FROM mod_maps"));
  std::vector<StoredMap> out;
  while (VARNOK_TRY(st.step())) {
    std::string mod_id = VARNOK_TRY(st.column_text(0));
    std::string name = VARNOK_TRY(st.column_text(1));
    const int64_t side = VARNOK_TRY(st.column_int(2));
    const int64_t scale = VARNOK_TRY(st.column_int(3));
    const int64_t origin_x = VARNOK_TRY(st.column_int(4));
    const int64_t origin_z = VARNOK_TRY(st.column_int(5));
    std::vector<uint8_t> samples = VARNOK_TRY(st.column_blob(6));

    auto skip = [&](std::string_view why) { log::warn(kLogTarget, why, {{"mod_id", mod_id}, {"name", name}}); };
    auto fits_u32 = [](int64_t v) { return v >= 0 && v <= int64_t{UINT32_MAX}; };
    auto fits_i32 = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits_u32(side) || !fits_u32(scale) || !fits_i32(origin_x) || !fits_i32(origin_z)) {
      skip("skipping a map whose shape will not fit");
      continue;
    }
    if (side < 1 || side > Map::kMaxSide || scale == 0) {
      skip("skipping a map with an impossible shape");
      continue;
    }
    auto bytes = zstd::decompress(samples, kMapBytesLimit);
    if (!bytes.ok()) {
      skip("skipping a map that will not decompress");
      continue;
    }
    const size_t count = static_cast<size_t>(side) * static_cast<size_t>(side);
    if (bytes->size() != count * 4) {
      skip("skipping a map of the wrong length");
      continue;
    }
    Map map;
    map.side = static_cast<uint32_t>(side);
    map.scale = static_cast<uint32_t>(scale);
    map.origin_x = static_cast<int32_t>(origin_x);
    map.origin_z = static_cast<int32_t>(origin_z);
    map.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
      uint32_t bits = 0;
      for (size_t b = 0; b < 4; ++b) bits |= uint32_t{(*bytes)[i * 4 + b]} << (8 * b);
      map.samples[i] = std::bit_cast<float>(bits);
    }
    out.push_back(StoredMap{std::move(mod_id), std::move(name), std::move(map)});
  }
  return out;
}

StoreResult<void> WorldStore::save_map(std::string_view mod_id, std::string_view name, const Map& map) {
  std::vector<uint8_t> raw(map.samples.size() * 4);
  for (size_t i = 0; i < map.samples.size(); ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(map.samples[i]);
    for (size_t b = 0; b < 4; ++b) raw[i * 4 + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  auto frame = zstd::compress(raw);
  if (!frame.ok()) return StoreError::mod_storage(std::string(mod_id), std::string(name), frame.error().message());
  VARNOK_TRY(connection_.execute(
      "INSERT OR REPLACE INTO mod_maps (mod_id, name, side, scale, origin_x, origin_z, samples) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {mod_id, name, static_cast<long long>(map.side), static_cast<long long>(map.scale), map.origin_x, map.origin_z,
       sqlite::Blob{*frame}}));
  return {};
}

// ---- Plans ----

StoreResult<std::vector<std::string>> WorldStore::list_plans(std::string_view mod_id) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT name FROM mod_plans WHERE mod_id = ?1 ORDER BY name"));
  VARNOK_TRY(st.bind_all({mod_id}));
  std::vector<std::string> names;
  while (VARNOK_TRY(st.step())) {
    auto name = st.column_text(0);
    if (name.ok()) names.push_back(std::move(name).value());
  }
  return names;
}

StoreResult<bool> WorldStore::delete_plan(std::string_view mod_id, std::string_view name) {
  const int64_t changed =
      VARNOK_TRY(connection_.execute("DELETE FROM mod_plans WHERE mod_id = ?1 AND name = ?2", {mod_id, name}));
  return changed > 0;
}

StoreResult<std::optional<Plan>> WorldStore::load_plan(std::string_view mod_id, std::string_view name) {
  auto st = VARNOK_TRY(connection_.prepare("SELECT data FROM mod_plans WHERE mod_id = ?1 AND name = ?2"));
  VARNOK_TRY(st.bind_all({mod_id, name}));
  if (!VARNOK_TRY(st.step())) return std::optional<Plan>{};
  std::vector<uint8_t> data = VARNOK_TRY(st.column_blob(0));
  auto bytes = zstd::decompress(data, kPlanBytesLimit);
  if (!bytes.ok()) return std::optional<Plan>{};
  auto plan = decode_plan(*bytes);
  if (!plan.ok() || plan_fault(*plan)) return std::optional<Plan>{};
  return std::optional<Plan>(std::move(plan).value());
}

StoreResult<void> WorldStore::save_plan(std::string_view mod_id, std::string_view name, const Plan& plan) {
  auto frame = zstd::compress(encode_plan(plan));
  if (!frame.ok()) return StoreError::mod_storage(std::string(mod_id), std::string(name), frame.error().message());
  VARNOK_TRY(connection_.execute("INSERT OR REPLACE INTO mod_plans (mod_id, name, data) VALUES (?1, ?2, ?3)",
                                 {mod_id, name, sqlite::Blob{*frame}}));
  return {};
}

}  // namespace varnok
