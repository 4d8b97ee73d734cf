#include "server/state/request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnok {
namespace {

struct Edit {
  std::string maker;
  int n = 0;
};

using Push = ShareQueue<Edit>::Push;

// Each mod's share of the queue holds however the others behave and in
// whatever order they push: a flooder fills only its own share, the engine
// keeps its reserved places, and every take starts the shares again.
TEST(ShareQueue, EachMakerHasItsOwnShareOfTheBound) {
  struct Case {
    const char* name;
    size_t mods;
    size_t share;
  };
  const std::vector<Case> cases = {
      {"one mod has all the mods' places", 1, 96},
      {"three mods a third each", 3, 32},
      {"more mods than places still get one each", 500, 1},
      {"no mods counts as one", 0, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShareQueue<Edit> queue("edits", 128, 32);
    queue.set_sharers(c.mods);
    EXPECT_EQ(queue.share(), c.share);
    // The flooder pushes first and far past its share.
    size_t flooded = 0;
    for (int i = 0; i < 1000; ++i) flooded += queue.push({"flood", i}) == Push::Queued ? 1 : 0;
    EXPECT_EQ(flooded, c.share);
    EXPECT_EQ(queue.push({"flood", -1}), Push::OverShare);
    // The quiet mod after it still has all of its share.
    for (size_t i = 0; i < c.share; ++i) EXPECT_EQ(queue.push({"quiet", static_cast<int>(i)}), Push::Queued);
    EXPECT_EQ(queue.push({"quiet", -1}), Push::OverShare);
    // The engine's reserved places are its own too.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(queue.push({"", i}), Push::Queued);
    EXPECT_EQ(queue.push({"", -1}), Push::OverShare);

    const std::vector<Edit> taken = queue.take();
    EXPECT_EQ(taken.size(), 2 * c.share + 32);
    EXPECT_EQ(taken.front().maker, "flood");  // in arrival order
    EXPECT_EQ(queue.size(), 0u);
    // A new tick: each share is whole again.
    EXPECT_EQ(queue.push({"flood", 0}), Push::Queued);
  }
}

}  // namespace
}  // namespace varnok
