#include "client/program/event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace varnok::client::program {
namespace {

// Events written as words: "L+"/"L-" the left button down/up, "R+" the right button,
// "a+"/"a-" the A key, "c+"/"c-" left ctrl, "a*" a repeat of A, "m" a motion, "t" typed text.
SDL_Event event_of(const std::string& word) {
  SDL_Event e{};
  const bool down = word.size() > 1 && word[1] == '+';
  switch (word[0]) {
    case 'L':
    case 'R':
      e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.button = word[0] == 'L' ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT;
      break;
    case 'a':
    case 'c':
      e.type = down || word[1] == '*' ? SDL_KEYDOWN : SDL_KEYUP;
      e.key.keysym.scancode = word[0] == 'a' ? SDL_SCANCODE_A : SDL_SCANCODE_LCTRL;
      e.key.repeat = word[1] == '*' ? 1 : 0;
      break;
    case 'm': e.type = SDL_MOUSEMOTION; break;
    default: e.type = SDL_TEXTINPUT; break;
  }
  return e;
}

std::string word_of(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return std::string(e.button.button == SDL_BUTTON_LEFT ? "L" : "R") + (e.type == SDL_MOUSEBUTTONDOWN ? "+" : "-");
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return std::string(e.key.keysym.scancode == SDL_SCANCODE_A ? "a" : "c") +
             (e.key.repeat != 0 ? "*" : e.type == SDL_KEYDOWN ? "+" : "-");
    case SDL_MOUSEMOTION: return "m";
    default: return "t";
  }
}

TEST(FrameEventQueue, NoFrameChangesAButtonOrAKeyTwice) {
  struct Case {
    std::vector<std::string> arrived;
    std::vector<std::vector<std::string>> frames;
  };
  const Case cases[] = {
      // A click that arrived whole: the press in one frame, the release in the next.
      {{"L+", "L-"}, {{"L+"}, {"L-"}}},
      // Two buttons change once each: one frame.
      {{"L+", "R+", "L-"}, {{"L+", "R+"}, {"L-"}}},
      // A chord typed at once: ctrl and A go down together; what follows the held-back
      // release waits with it, so ctrl is still down when A comes up.
      {{"c+", "a+", "t", "a-", "c-"}, {{"c+", "a+", "t"}, {"a-", "c-"}}},
      // A double click spreads over four frames, motion keeping its place between them.
      {{"m", "L+", "L-", "m", "L+", "L-"}, {{"m", "L+"}, {"L-", "m"}, {"L+"}, {"L-"}}},
      // Repeats of a held key change nothing.
      {{"a+", "a*", "a*", "a-"}, {{"a+", "a*", "a*"}, {"a-"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    FrameEventQueue queue;
    for (const std::string& word : c.arrived) queue.push(event_of(word));
    std::vector<std::vector<std::string>> frames;
    while (!queue.empty()) {
      std::vector<std::string> frame;
      for (const SDL_Event& e : queue.take_frame()) frame.push_back(word_of(e));
      ASSERT_FALSE(frame.empty()) << "a frame must take something";
      frames.push_back(std::move(frame));
    }
    EXPECT_EQ(frames, c.frames) << ::testing::PrintToString(c.arrived);
  }
}

TEST(FrameEventQueue, EventsArrivingLaterQueueBehindTheHeldBackOnes) {
  FrameEventQueue queue;
  queue.push(event_of("L+"));
  queue.push(event_of("L-"));
  ASSERT_EQ(queue.take_frame().size(), 1u);
  queue.push(event_of("R+"));
  queue.push(event_of("R-"));
  std::vector<std::string> second;
  for (const SDL_Event& e : queue.take_frame()) second.push_back(word_of(e));
  EXPECT_EQ(second, (std::vector<std::string>{"L-", "R+"}));
  ASSERT_EQ(queue.take_frame().size(), 1u);
  EXPECT_TRUE(queue.empty());
}

// A flood sheds the oldest motion first, then the oldest presses, and last the releases a later
// release of the same key or button makes moot: the queue stays bounded, and whatever the
// flood pressed ends up released.
TEST(FrameEventQueue, AFloodIsBoundedAndEveryKeyEndsUp) {
  struct Case {
    const char* name;
    std::vector<std::string> pattern;  // pushed over and over
    size_t repeats;
    std::vector<std::string> tail;  // then these, which must all survive, in order
  };
  const Case cases[] = {
      {"motion", {"m"}, 20000, {"L+", "a+", "t"}},
      {"clicks and motion", {"m", "L+", "m", "L-", "m"}, 4000, {"L-"}},
      {"key presses and releases", {"a+", "a-", "c+", "c-"}, 4000, {"a-", "c-"}},
      {"releases alone", {"a-", "R-"}, 4000, {"R-", "a-"}},
  };
  for (const Case& c : cases) {
    FrameEventQueue queue;
    size_t most = 0;
    for (size_t i = 0; i < c.repeats; ++i) {
      for (const std::string& word : c.pattern) {
        queue.push(event_of(word));
        most = std::max(most, queue.size());
      }
    }
    for (const std::string& word : c.tail) queue.push(event_of(word));
    EXPECT_LE(std::max(most, queue.size()), kMaxWaitingEvents) << c.name;
    std::vector<std::string> all;
    while (!queue.empty()) {
      for (const SDL_Event& e : queue.take_frame()) all.push_back(word_of(e));
    }
    ASSERT_GE(all.size(), c.tail.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(c.tail.size()), all.end()), c.tail)
        << c.name;
    // The last word of each key or button that the flood changed is its release.
    for (const char input : {'L', 'R', 'a', 'c'}) {
      auto last = std::find_if(all.rbegin(), all.rend(), [&](const std::string& w) { return w[0] == input; });
      if (last == all.rend() || *last == std::string{input, '+'}) continue;
      EXPECT_EQ(*last, (std::string{input, '-'})) << c.name;
    }
  }
}

// Keys and buttons still held when a flood arrives stay down through it: the press they are
// down from survives whatever else is shed, also behind their own repeats.
TEST(FrameEventQueue, WhatIsHeldThroughAFloodStaysDown) {
  struct Case {
    const char* name;
    std::vector<std::string> before;   // pushed first
    std::vector<std::string> pattern;  // then pushed over and over
    std::vector<char> held;            // whose last word must be a press
  };
  const Case cases[] = {
      {"a held key, other keys tapped", {"a+"}, {"c+", "c-"}, {'a'}},
      {"a held key repeating", {"a+"}, {"a*", "m"}, {'a'}},
      {"pressed again after a release", {"a+", "a-", "a+"}, {"c+", "c-", "m"}, {'a'}},
      {"a held button and a held key, clicks of another", {"L+", "a+"}, {"R+", "R-", "t"}, {'L', 'a'}},
      {"held while other keys go down and stay", {"a+"}, {"c+", "L+", "c-", "L-", "c+", "L+"}, {'a', 'c', 'L'}},
  };
  for (const Case& c : cases) {
    FrameEventQueue queue;
    for (const std::string& word : c.before) queue.push(event_of(word));
    for (size_t i = 0; i < 4000; ++i) {
      for (const std::string& word : c.pattern) queue.push(event_of(word));
    }
    EXPECT_LE(queue.size(), kMaxWaitingEvents) << c.name;
    std::vector<std::string> all;
    while (!queue.empty()) {
      for (const SDL_Event& e : queue.take_frame()) all.push_back(word_of(e));
    }
    for (const char input : c.held) {
      auto last = std::find_if(all.rbegin(), all.rend(),
                               [&](const std::string& w) { return w[0] == input && w[1] != '*'; });
      ASSERT_NE(last, all.rend()) << c.name << ": nothing left of " << input;
      EXPECT_EQ(*last, (std::string{input, '+'})) << c.name;
    }
  }
}

}  // namespace
}  // namespace varnok::client::program
