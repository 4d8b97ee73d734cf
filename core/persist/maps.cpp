// The mods' persistent maps in `mod_maps`: shape, origin, and the samples as
// one zstd frame of little-endian f32 in index order. Maps are written once,
// after the world's first pre-pass, and read at every start.
#include <bit>
#include <cstring>
#include <limits>

#include "core/compress.h"
#include "core/detgen/map.h"
#include "core/log.h"
#include "core/persist/store.h"

namespace varnok {

namespace {

constexpr std::string_view kLogTarget = "varnok_core::persist::maps";
// The samples of the largest map (1024 x 1024 floats) and a little room.
constexpr size_t kMaxSampleBytes = 4'195'328;

// The limit is widened to 64 bits so that both comparisons are made on signed 64-bit values and a
// negative v is not converted to a large unsigned one.
bool fits_u32(int64_t v) { return v >= 0 && v <= int64_t{std::numeric_limits<uint32_t>::max()}; }
bool fits_i32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

void skip(std::string_view why, const std::string& mod_id, const std::string& name) {
  log::warn(kLogTarget, why, {{"mod_id", mod_id}, {"name", name}});
}

}  // namespace

// A database error, such as a column of the wrong type, ends the whole load, while a row whose
// contents do not form a map is logged and skipped so that the others still load. The query sets
// no order, so callers cannot count on one.
StoreResult<std::vector<detgen::MapRecord>> WorldStore::load_maps() {
  auto st = VARNOK_TRY(
      connection_.prepare("SELECT mod_id, name, side, scale, origin_x, origin_z, samples FROM mod_maps"));
  std::vector<detgen::MapRecord> out;
  while (VARNOK_TRY(st.step())) {
    std::string mod_id = VARNOK_TRY(st.column_text(0));
    std::string name = VARNOK_TRY(st.column_text(1));
    const int64_t side = VARNOK_TRY(st.column_int(2));
    const int64_t scale = VARNOK_TRY(st.column_int(3));
    const int64_t origin_x = VARNOK_TRY(st.column_int(4));
    const int64_t origin_z = VARNOK_TRY(st.column_int(5));
    // SQLite integers are 64 bits wide, so this must come before the casts below; a side of
    // 4294967297 would otherwise narrow to 1.
    if (!fits_u32(side) || !fits_u32(scale) || !fits_i32(origin_x) || !fits_i32(origin_z)) {
      skip("skipping a map whose shape will not fit", mod_id, name);
      continue;
    }
    auto made = Map::zeros(static_cast<uint32_t>(side), static_cast<uint32_t>(scale), static_cast<int32_t>(origin_x),
                           static_cast<int32_t>(origin_z));
    if (!made.ok()) {
      skip("skipping a map with an impossible shape", mod_id, name);
      continue;
    }
    const std::vector<uint8_t> packed = VARNOK_TRY(st.column_blob(6));
    // The limit is 1024 bytes above the 4,194,304 that 1024 x 1024 floats take.
    auto bytes = zstd::decompress(packed, kMaxSampleBytes);
    if (!bytes.ok()) {
      skip("skipping a map that will not decompress", mod_id, name);
      continue;
    }
    Map map = std::move(made).value();
    // The loop below reads four bytes for each sample, so the length must match exactly before it
    // runs.
    if (bytes->size() != map.samples.size() * 4) {
      skip("skipping a map of the wrong length", mod_id, name);
      continue;
    }
    for (size_t i = 0; i < map.samples.size(); ++i) {
      const uint8_t* b = bytes->data() + 4 * i;
      // Built from single bytes, so the result depends on neither the host's byte order nor
      // alignment: 00 00 80 3F gives 0x3F800000, which is 1.0f.
      const uint32_t bits = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
      map.samples[i] = std::bit_cast<float>(bits);
    }
    out.push_back(detgen::MapRecord{std::move(mod_id), std::move(name), std::move(map)});
  }
  return out;
}

StoreResult<void> WorldStore::save_map(std::string_view mod_id, std::string_view name, const Map& map) {
  std::vector<uint8_t> bytes(map.samples.size() * 4);
  for (size_t i = 0; i < map.samples.size(); ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(map.samples[i]);
    // Lowest byte first, the order load_maps() reads back.
    for (size_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(bits >> (8 * k));
  }
  auto packed = zstd::compress(bytes);
  // Returns before the database is touched, so an earlier copy of the map stays stored.
  if (!packed.ok()) return StoreError::map(std::string(mod_id), std::string(name), packed.error().to_error());
  // A row that clashes on a unique key is replaced here, whereas an insert into the id tables has
  // to fail in that case.
  VARNOK_TRY(connection_.execute(
      "INSERT OR REPLACE INTO mod_maps (mod_id, name, side, scale, origin_x, origin_z, samples) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {mod_id, name, int64_t{map.side}, int64_t{map.scale}, int64_t{map.origin_x}, int64_t{map.origin_z},
       sqlite::Blob{*packed}}));
  return {};
}

}  // namespace varnok
