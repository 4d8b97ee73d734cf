// Index-side helpers for the content slice tests, and the lookup itself.
// The index's hash type cannot share a unit with the message types, so the
// slice tests get their index from here.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/content_index.h"
#include "core/modload/test_mods.h"

namespace varnok::content {

const std::vector<uint8_t>* find_content(const ContentIndex& index, const std::array<uint8_t, 32>& hash);

namespace testing {

// An index of one mod per content (in `root`), and the contents' hashes in order.
std::shared_ptr<const ContentIndex> index_of(const std::filesystem::path& root, const std::vector<std::string>& contents,
                                             std::vector<std::array<uint8_t, 32>>& hashes) {
  auto index = std::make_shared<ContentIndex>();
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string id = std::string("m").append(std::to_string(i));
    modload::testing::write_file(root / id / "file.png", contents[i]);
    EXPECT_TRUE(index->add_mod(id, root / id, {}).ok());
    hashes.push_back(ContentHash::of(contents[i]).bytes);
  }
  return index;
}

}  // namespace testing

namespace {

TEST(FindContent, AnswersTheIndexedBytesByHash) {
  modload::testing::TempDir dir;
  std::vector<std::array<uint8_t, 32>> hashes;
  const auto index = testing::index_of(dir.path(), {"one", ""}, hashes);
  const std::vector<uint8_t>* one = find_content(*index, hashes[0]);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(std::string(one->begin(), one->end()), "one");
  ASSERT_NE(find_content(*index, hashes[1]), nullptr);
  EXPECT_TRUE(find_content(*index, hashes[1])->empty());
  EXPECT_EQ(find_content(*index, ContentHash::of("two").bytes), nullptr);
}

}  // namespace
}  // namespace varnok::content
