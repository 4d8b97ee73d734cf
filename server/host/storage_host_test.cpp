#include "server/host/storage_host.h"

#include <gtest/gtest.h>

#include "server/state/test_support.h"

namespace varnok {
namespace {

class StorageHostTest : public ::testing::Test {
 protected:
  std::shared_ptr<Guarded<ModStorageCache>> cache = std::make_shared<Guarded<ModStorageCache>>("the mod storage");
  StorageHost host{cache};
};

TEST_F(StorageHostTest, KeysWalkOnlyThePrefixesRangeInByteOrder) {
  for (const char* key : {"abd", "abc:1", "ab", "abc"}) host.set("m", key, script::StoredValue{true});
  host.set("other", "abc:2", script::StoredValue{1.0});
  EXPECT_EQ(host.keys("m", "abc"), (std::vector<std::string>{"abc", "abc:1"}));
  EXPECT_EQ(host.keys("m", ""), (std::vector<std::string>{"ab", "abc", "abc:1", "abd"}));
  EXPECT_TRUE(host.keys("nobody", "").empty());
}

TEST_F(StorageHostTest, ModsKeepTheirOwnValuesAndOnlyChangesAreMarked) {
  host.set("a", "k", script::StoredValue{std::string("x")});
  host.set("b", "k", script::StoredValue{3.0});
  EXPECT_EQ(host.get("a", "k"), script::StoredValue{std::string("x")});
  EXPECT_EQ(host.get("b", "k"), script::StoredValue{3.0});
  cache->lock().value()->take_dirty();
  host.set("b", "k", script::StoredValue{3.0});  // the value it holds
  host.set("b", "gone", std::nullopt);           // a key it never had
  EXPECT_TRUE(cache->lock().value()->take_dirty().empty());
  host.set("a", "k", std::nullopt);
  EXPECT_FALSE(host.get("a", "k"));
  auto dirty = cache->lock().value()->take_dirty();
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0].mod_id, "a");
  EXPECT_FALSE(dirty[0].changes.at(0).value);
}

TEST_F(StorageHostTest, APoisonedCacheAnswersNothingAndDropsWrites) {
  host.set("m", "k", script::StoredValue{true});
  testing::poison(*cache);
  EXPECT_FALSE(host.get("m", "k"));
  EXPECT_TRUE(host.keys("m", "").empty());
  host.set("m", "j", script::StoredValue{false});
  EXPECT_FALSE(cache->lock_ignoring_poison()->get("m", "j"));
}

TEST_F(StorageHostTest, QuotasRefuseOnlyWhatWouldGrowPastThem) {
  using script::StoredValue;
  // At the key quota: a new key is refused; a held key may change, and
  // clearing one makes room.
  {
    ModStorage full;
    for (uint64_t i = 0; i < host::kModStorageKeys; ++i) full.emplace(std::string("k").append(std::to_string(i)), true);
    cache->lock().value()->insert_loaded("m", std::move(full));
  }
  auto refused = host.set("m", "new", StoredValue{true});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->quota, "storage keys");
  EXPECT_FALSE(host.get("m", "new"));
  EXPECT_FALSE(host.set("m", "k1", StoredValue{std::string("changed")}));
  EXPECT_FALSE(host.set("m", "k2", std::nullopt));
  EXPECT_FALSE(host.set("m", "new", StoredValue{true}));
  EXPECT_FALSE(host.set("other", "new", StoredValue{true})) << "another mod's quota is its own";

  // A mod loaded past its bytes (a world from before the quota) may shrink
  // and clear, never grow.
  {
    ModStorage big;
    big.emplace("blob", std::string(host::kModStorageBytes, 'x'));
    cache->lock().value()->insert_loaded("b", std::move(big));
  }
  refused = host.set("b", "one", StoredValue{true});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->quota, "storage bytes");
  EXPECT_TRUE(host.set("b", "blob", StoredValue{std::string(host::kModStorageBytes + 1, 'x')}));
  EXPECT_FALSE(host.set("b", "blob", StoredValue{std::string(1000, 'y')}));
  EXPECT_FALSE(host.set("b", "one", StoredValue{true}));
  const ModStorageCache::Usage usage = cache->lock().value()->usage("b");
  EXPECT_EQ(usage.keys, 2u);
  EXPECT_EQ(usage.bytes, 4u + 1000u + 3u + 8u);
}

}  // namespace
}  // namespace varnok
