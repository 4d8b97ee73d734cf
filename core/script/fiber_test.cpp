#include "core/script/fiber.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnok::script {
namespace {

// A body gives back in the middle of nested frames and goes on there, its
// locals as they were; the fiber that runs is the current one, and none is
// once it gave back.
TEST(Fiber, GoesOnWhereItGaveBackWithItsFramesIntact) {
  std::vector<std::string> seen;
  Fiber* inside = nullptr;
  Fiber fiber([&] {
    inside = Fiber::current();
    std::string built;
    const auto deeper = [&](int depth, auto& self) -> void {
      char frame[256];
      frame[0] = static_cast<char>('a' + depth);
      if (depth < 3) self(depth + 1, self);
      built += frame[0];
      seen.push_back(built);
      Fiber::suspend();
    };
    deeper(0, deeper);
    seen.push_back("end " + built);
  });
  EXPECT_EQ(Fiber::current(), nullptr);
  int resumes = 1;
  while (!fiber.resume()) {
    EXPECT_EQ(Fiber::current(), nullptr);
    ++resumes;
  }
  EXPECT_EQ(inside, &fiber);
  EXPECT_EQ(resumes, 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "dc", "dcb", "dcba", "end dcba"}));
  EXPECT_TRUE(fiber.finished());
  EXPECT_TRUE(fiber.resume());
}

// What the body throws comes out of the resume that ran it, and the fiber
// has ended; one fiber may run another, which gives back to it.
TEST(Fiber, ThrowsOutOfResumeAndNests) {
  Fiber failing([] {
    Fiber::suspend();
    throw std::runtime_error("broken");
  });
  EXPECT_FALSE(failing.resume());
  EXPECT_THROW(failing.resume(), std::runtime_error);
  EXPECT_TRUE(failing.finished());

  std::vector<int> order;
  Fiber outer([&] {
    Fiber inner([&] {
      order.push_back(2);
      EXPECT_NE(Fiber::current(), nullptr);
      Fiber::suspend();
      order.push_back(4);
    });
    order.push_back(1);
    Fiber* self = Fiber::current();
    EXPECT_FALSE(inner.resume());
    EXPECT_EQ(Fiber::current(), self);
    order.push_back(3);
    Fiber::suspend();
    EXPECT_TRUE(inner.resume());
    order.push_back(5);
  });
  EXPECT_FALSE(outer.resume());
  EXPECT_TRUE(outer.resume());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

// What frames on a fiber keep on the thread is set aside at each give-back,
// innermost first, and taken up at each resume, outermost first; a frame
// that ended is no longer asked, a fiber inside another keeps its own, and
// one made outside any fiber is never asked.
TEST(Fiber, FrameLocalsAreSetAsideAndTakenUpAroundEachGiveBack) {
  std::vector<std::string> said;
  struct Local : FiberLocal {
    Local(std::vector<std::string>& said, std::string name) : said_(said), name_(std::move(name)) {}
    ~Local() { said_.push_back("end " + name_); }
    void set_aside() override { said_.push_back("aside " + name_); }
    void take_up() override { said_.push_back("up " + name_); }
    std::vector<std::string>& said_;
    std::string name_;
  };
  {
    const Local outside(said, "outside");
    Fiber fiber([&] {
      const Local outer(said, "outer");
      {
        const Local inner(said, "inner");
        Fiber nested([&] {
          const Local own(said, "own");
          Fiber::suspend();
        });
        EXPECT_FALSE(nested.resume());
        Fiber::suspend();
        EXPECT_TRUE(nested.resume());
      }
      Fiber::suspend();
    });
    EXPECT_FALSE(fiber.resume());
    EXPECT_FALSE(fiber.resume());
    EXPECT_TRUE(fiber.resume());
  }
  EXPECT_EQ(said, (std::vector<std::string>{"aside own", "aside inner", "aside outer", "up outer", "up inner",
                                            "up own", "end own", "end inner", "aside outer", "up outer",
                                            "end outer", "end outside"}));
}

// Fibers dropped where they gave back, many more than the stacks kept for
// reuse, leave the thread able to make more: their stacks go back.
TEST(Fiber, FibersDroppedUnfinishedGiveTheirStacksBack) {
  const auto mappings = [] {
    std::ifstream maps("/proc/self/maps");
    size_t lines = 0;
    for (std::string line; std::getline(maps, line);) ++lines;
    return lines;
  };
  const size_t before = mappings();
  int ran = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::unique_ptr<Fiber>> waiting;
    for (int i = 0; i < 20; ++i) {
      waiting.push_back(std::make_unique<Fiber>([&ran] {
        char touched[16 * 1024];
        touched[sizeof touched - 1] = 1;
        ++ran;
        Fiber::suspend();
        ran += touched[sizeof touched - 1];
      }));
      ASSERT_FALSE(waiting.back()->resume());
    }
  }
  EXPECT_EQ(ran, 100 * 20);
  // A kept stack is two mappings (its guard page and the rest); a few more
  // may come from the allocator meanwhile.
  EXPECT_LE(mappings(), before + 2 * 8 + 16);
}

}  // namespace
}  // namespace varnok::script
