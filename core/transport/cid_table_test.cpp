#include "core/transport/cid_table.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace varnok::transport::detail {
namespace {

struct KeyHash {
  std::size_t operator()(const CidKey& key) const { return std::hash<std::string_view>{}(key.view()); }
};

// The table against a plain map through long runs of routing, rerouting,
// dropping and looking up ids: runs of neighbouring slots form and break up
// all the time, and the table grows from empty.
TEST(CidTable, RoutesEveryIdAsAMapWouldThroughInsertsAndErases) {
  struct Case {
    std::uint32_t seed;
    std::size_t ids;       // distinct ids in play
    std::size_t id_size;   // bytes each: short ids share more prefixes
    int steps;
  };
  const Case cases[] = {{1, 8, 8, 2000}, {2, 100, 18, 20000}, {3, 3000, 18, 60000}, {4, 500, 1, 20000}, {5, 40, 20, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.ids << " ids of " << c.id_size << " bytes");
    std::mt19937_64 random(c.seed);
    std::vector<CidKey> ids;
    for (std::size_t i = 0; i < c.ids; ++i) {
      std::vector<std::uint8_t> bytes(c.id_size);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      // One-byte ids repeat: the table must treat them as the same id.
      ids.push_back(cid_key(bytes.data(), bytes.size()));
    }
    std::vector<int> owners(c.ids);
    CidTable table;
    std::unordered_map<CidKey, void*, KeyHash> reference;
    for (int step = 0; step < c.steps; ++step) {
      const CidKey& id = ids[random() % ids.size()];
      switch (random() % 3) {
        case 0: {
          void* owner = &owners[random() % owners.size()];
          table.insert(id, owner);
          reference[id] = owner;
          break;
        }
        case 1:
          table.erase(id);
          reference.erase(id);
          break;
        default: break;
      }
      ASSERT_EQ(table.size(), reference.size());
      // Every id, present or not, answers as the map does.
      if (step % 50 == 0 || c.ids <= 8) {
        for (const CidKey& any : ids) {
          auto found = reference.find(any);
          ASSERT_EQ(table.find(any), found == reference.end() ? nullptr : found->second);
        }
      }
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    for (const CidKey& any : ids) EXPECT_EQ(table.find(any), nullptr);
  }
}

TEST(CidTable, AnIdIsTheWholeOfItsBytesAndItsLength) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  int a = 0;
  int b = 0;
  int c = 0;
  CidTable table;
  EXPECT_EQ(table.find(cid_key(bytes, 4)), nullptr);  // empty
  table.insert(cid_key(bytes, 4), &a);
  table.insert(cid_key(bytes, 5), &b);
  // Ids never pass 20 bytes: a longer one is its first 20.
  table.insert(cid_key(bytes, 22), &c);
  EXPECT_EQ(table.find(cid_key(bytes, 4)), &a);
  EXPECT_EQ(table.find(cid_key(bytes, 5)), &b);
  EXPECT_EQ(table.find(cid_key(bytes, 20)), &c);
  EXPECT_EQ(table.find(cid_key(bytes, 3)), nullptr);
  table.insert(cid_key(bytes, 4), &c);  // rerouted, not added
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.find(cid_key(bytes, 4)), &c);
  table.erase(cid_key(bytes, 6));  // never routed: nothing happens
  table.erase(cid_key(bytes, 5));
  EXPECT_EQ(table.find(cid_key(bytes, 5)), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace varnok::transport::detail
