/*
 * Saves maps through a WorldStore and reads them back, both through the store and by direct SQL on
 * the same world, so the stored form is checked apart from the code that reads it. The first test
 * covers replacing a row and bit-exact samples. The second damages stored rows by SQL and expects
 * load_maps to drop the bad ones with a log message while still returning the good one. Both build
 * on sample_map.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "core/compress.h"
#include "core/detgen/map.h"
#include "core/log.h"
#include "core/persist/test_world.h"

namespace varnok {
namespace {

struct WorldMaps : testing::TestWorld {};

Map sample_map() {
  Map m = Map::zeros(3, 16, -48, 7).value();
  // Samples run from -1.0 at index 0 to 3.0 at index 8. The centre one then becomes a NaN, which
  // does not equal itself as a float, so the round trip has to compare bit patterns.
  for (size_t i = 0; i < m.samples.size(); ++i) m.samples[i] = float(i) * 0.5f - 1.0f;
  m.samples[4] = std::nanf("");
  m.version = 12;
  return m;
}

TEST_F(WorldMaps, RoundTripReplacingByModAndName) {
  WorldStore store = open({});
  const Map m = sample_map();
  ASSERT_TRUE(store.save_map("terrain", "height", m).ok());
  Map other = Map::zeros(2, 1, 0, 0).value();
  ASSERT_TRUE(store.save_map("terrain", "rivers", other).ok());
  other.samples[0] = 5.0f;
  ASSERT_TRUE(store.save_map("terrain", "rivers", other).ok());

  auto loaded = store.load_maps();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 2u);
  for (const detgen::MapRecord& r : *loaded) {
    EXPECT_EQ(r.mod_id, "terrain");
    const Map& want = r.name == "height" ? m : other;
    EXPECT_EQ(r.map.side, want.side);
    EXPECT_EQ(r.map.scale, want.scale);
    EXPECT_EQ(r.map.origin_x, want.origin_x);
    EXPECT_EQ(r.map.origin_z, want.origin_z);
    EXPECT_EQ(r.map.version, 0u);  // the version is not stored
    ASSERT_EQ(r.map.samples.size(), want.samples.size());
    for (size_t i = 0; i < want.samples.size(); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(r.map.samples[i]), std::bit_cast<uint32_t>(want.samples[i]));
  }
  // One zstd frame of side x side little-endian floats.
  EXPECT_EQ(query("SELECT side || ' ' || scale || ' ' || origin_x || ' ' || origin_z FROM mod_maps "
                  "WHERE name = 'height'"),
            std::vector<std::string>{"3 16 -48 7"});
  auto conn = raw();
  auto st = conn.prepare("SELECT samples FROM mod_maps WHERE name = 'rivers'");
  ASSERT_TRUE(st.ok() && st->step().value());
  auto bytes = zstd::decompress(st->column_blob(0).value(), 1 << 20);
  ASSERT_TRUE(bytes.ok());
  // Side 2 gives four floats, so 16 bytes. 5.0f is 0x40A00000, which is 00 00 A0 40 with the low
  // byte first.
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0, 0, 0xA0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WorldMaps, RowsThatMakeNoMapAreSkipped) {
  WorldStore store = open({});
  ASSERT_TRUE(store.save_map("m", "good", sample_map()).ok());
  for (const char* name : {"wide", "zero", "huge", "far", "short", "junk"})
    ASSERT_TRUE(store.save_map("m", name, sample_map()).ok());
  // Each row breaks in one way. 4294967296 is 2^32 and 2147483648 is 2^31, one past the largest
  // signed 32-bit value; side 2 asks for four samples while the frame still holds nine.
  exec("UPDATE mod_maps SET side = 1025 WHERE name = 'wide';"
       "UPDATE mod_maps SET scale = 0 WHERE name = 'zero';"
       "UPDATE mod_maps SET side = 4294967296 WHERE name = 'huge';"
       "UPDATE mod_maps SET origin_x = 2147483648 WHERE name = 'far';"
       "UPDATE mod_maps SET side = 2 WHERE name = 'short';"
       "UPDATE mod_maps SET samples = x'00010203' WHERE name = 'junk';");
  log::Capture capture;
  auto loaded = store.load_maps();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].name, "good");
  EXPECT_EQ(capture.with_message("skipping a map with an impossible shape").size(), 2u);
  EXPECT_EQ(capture.with_message("skipping a map whose shape will not fit").size(), 2u);
  EXPECT_EQ(capture.with_message("skipping a map of the wrong length").size(), 1u);
  EXPECT_EQ(capture.with_message("skipping a map that will not decompress").size(), 1u);
}

}  // namespace
}  // namespace varnok
