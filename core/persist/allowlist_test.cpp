/*
 * Round-trips an allowlist through two stores opened one after the other on the same world, and
 * checks that a record cut short is refused rather than read in part.
 */
#include "core/persist/allowlist.h"

#include <gtest/gtest.h>

#include "core/persist/test_world.h"

namespace varnok {
namespace {

using WorldAllowlist = testing::TestWorld;

PlayerUuid uuid_of(uint8_t first) {
  std::array<uint8_t, 32> raw{};
  raw[0] = first;
  return PlayerUuid(raw);
}

TEST_F(WorldAllowlist, SurvivesReopeningTheWorld) {
  StoredAllowlist list{true, {uuid_of(9), uuid_of(1)}};
  {
    WorldStore store = open({});
    auto none = load_allowlist(store);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    ASSERT_TRUE(save_allowlist(store, list).ok());
  }
  WorldStore store = open({});
  auto loaded = load_allowlist(store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), list);

  // A default list is stored, not erased: it must load as a present value, unlike the missing
  // record at the top of this test.
  StoredAllowlist empty_open;
  ASSERT_TRUE(save_allowlist(store, empty_open).ok());
  EXPECT_EQ(load_allowlist(store).value(), empty_open);
}

TEST_F(WorldAllowlist, RefusesATruncatedRecord) {
  WorldStore store = open({});
  std::vector<uint8_t> damaged = {1, 1, 7};  // one UUID announced, one byte of it present
  ASSERT_TRUE(store.put_meta("allowlist", damaged).ok());
  auto loaded = load_allowlist(store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().kind, StoreError::Kind::UnreadableRecord);
}

}  // namespace
}  // namespace varnok
