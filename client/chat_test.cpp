/*
 * Pins how chat lines age, are capped and are cleaned of text that would act instead of show. The
 * log tests pass in every time themselves, so no result depends on when or how fast they run. What
 * is over the game is asked for at chosen instants, while the stored history is read directly and
 * must outlive it. The cleaning function is tested alone on a table of texts, and a last test
 * checks that stored lines and speakers went through the same cleaning.
 */
#include "client/chat.h"

#include <gtest/gtest.h>

#include <string>

namespace varnok::client {
namespace {

using std::chrono::milliseconds;
// A fixed instant, not a reading of the clock; the times below are offsets from it.
const ChatLog::Clock::time_point t0{std::chrono::hours(1)};

TEST(ChatLog, ALineLivesFiveSecondsFadingOverItsLastOne) {
  ChatLog log;
  log.push("hello", t0);
  struct Case {
    int ms;
    std::size_t shown;
    float opacity;
  };
  // Opacity is the share of the last second still left: at 4500 ms of 5000, 500 ms remain, so 0.5.
  // At exactly 5000 the line is already gone.
  for (const Case& c : {Case{0, 1, 1.0f}, Case{4000, 1, 1.0f}, Case{4500, 1, 0.5f}, Case{4750, 1, 0.25f},
                        Case{5000, 0, 0.0f}, Case{60000, 0, 0.0f}}) {
    auto lines = log.visible_lines(t0 + milliseconds(c.ms));
    ASSERT_EQ(lines.size(), c.shown) << c.ms;
    if (c.shown) {
      EXPECT_EQ(lines[0].first, "hello");
      EXPECT_NEAR(lines[0].second, c.opacity, 1e-6) << c.ms;
    }
  }
  EXPECT_EQ(log.lines().size(), 1u) << "a line gone from over the game stays in the log";
}

TEST(ChatLog, ANewLineHurriesTheOlderOnesOff) {
  ChatLog log;
  log.push("first", t0);
  log.push("second", t0 + milliseconds(1000));
  // Offsets count from the arrival of "second", not from t0, so at(900) is 1900 ms after t0.
  auto at = [&](int ms) { return log.visible_lines(t0 + milliseconds(1000 + ms)); };
  ASSERT_EQ(at(0).size(), 2u);
  // "first" had 4000 ms left when "second" came and is cut to 900 ms, which already lies inside
  // the fading second.
  EXPECT_NEAR(at(0)[0].second, 0.9f, 1e-6) << "0.9 s left";
  EXPECT_EQ(at(0)[1].second, 1.0f);
  ASSERT_EQ(at(899).size(), 2u);
  ASSERT_EQ(at(900).size(), 1u);
  EXPECT_EQ(at(900)[0].first, "second");
  EXPECT_EQ(at(4999).size(), 1u);
  EXPECT_EQ(at(5000).size(), 0u);
}

TEST(ChatLog, TheCapNeverLengthensALife) {
  ChatLog log;
  log.push("old", t0);
  // Less than the cap left when the new line comes.
  log.push("new", t0 + milliseconds(4500));
  // Only 500 ms were left at 4500 ms. Setting the cap without comparing would have moved the end
  // to 5400 ms.
  EXPECT_EQ(log.lines().front().expires, t0 + milliseconds(5000));
}

TEST(ChatLog, KeepsTheNewestTwoHundredLines) {
  ChatLog log;
  // One push over the limit, so "0" leaves from the front and "1" becomes the oldest.
  for (int i = 0; i < 201; ++i) log.push(std::to_string(i), t0);
  ASSERT_EQ(log.lines().size(), 200u);
  EXPECT_EQ(log.lines().front().text, "1");
  EXPECT_EQ(log.lines().back().text, "200");
}

// What the history keeps follows its lines as they come and go: the texts as shown (a
// control byte grows to three), the speakers, and nothing of a line pushed out.
TEST(ChatLog, CountsWhatItsLinesKeep) {
  ChatLog log;
  EXPECT_EQ(log.bytes(), 0u);
  log.push("short", t0);
  const uint64_t one_short = log.bytes();
  EXPECT_GE(one_short, sizeof(ChatLine));
  // 500 control bytes become 500 three-byte characters, hence the 1500 below, and the speaker's 64
  // bytes count too.
  log.push(std::string(500, '\x01'), t0, std::string(64, 's'));
  EXPECT_GE(log.bytes(), one_short + 1500 + 64);
  for (int i = 0; i < 400; ++i) log.push(std::string(500, 'x'), t0);
  const uint64_t full_long = log.bytes();
  EXPECT_GE(full_long, ChatLog::kMaxLines * 500);
  // Allows 100 bytes a line beyond the struct and its 500 characters, for what the strings
  // reserve.
  EXPECT_LE(full_long, ChatLog::kMaxLines * (sizeof(ChatLine) + 600));
  for (std::size_t i = 0; i < ChatLog::kMaxLines; ++i) log.push("short", t0);
  // Equality, not a bound: a count that grew on push but did not shrink by the same amount on
  // removal would fail here.
  EXPECT_EQ(log.bytes(), ChatLog::kMaxLines * one_short) << "the long lines pushed out leave nothing counted";
}

// What a line may hold that would act instead of show: each becomes one visible U+FFFD, and
// everything around it is kept as it came.
TEST(ChatText, ControlsEscapesAndDirectionMarksShowAsReplacements) {
  const std::string r = "\uFFFD";
  struct Case {
    const char* what;
    std::string in, shown;
  };
  // A valid direction mark gives one replacement for its whole sequence, while malformed input
  // gives one for each byte, so the three bytes of an overlong form give three. The NUL case
  // passes its length, as a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"plain text", "hello, world", "hello, world"},
      {"accents and symbols", "caf\u00E9 \u2192 \u00FCber", "caf\u00E9 \u2192 \u00FCber"},
      {"ANSI colour", "\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"carriage return over the line", "good\rbad", "good" + r + "bad"},
      {"line feed and tab", "one\ntwo\tthree", "one" + r + "two" + r + "three"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a" + r + "b" + r},
      {"C1 control", "x\u009By", "x" + r + "y"},
      {"right-to-left override", "abc\u202Efed", "abc" + r + "fed"},
      {"embeddings, isolates and marks", "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
       r + r + r + r + r + r + r + r + r + r + r},
      {"line and paragraph separators", "a\u2028b\u2029c", "a" + r + "b" + r + "c"},
      {"stray continuation byte", "a\x80" "b", "a" + r + "b"},
      {"cut-off sequence at the end", "ab\xE2\x80", "ab" + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong override", "\xE0\x80\xAE", r + r + r},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"past the last code point", "\xF4\x90\x80\x80", r + r + r + r},
      {"four-byte character kept", "\xF0\x9F\x8C\x90", "\xF0\x9F\x8C\x90"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown_chat_text(c.in), c.shown) << c.what;
}

TEST(ChatLog, KeepsTheLineAndItsSpeakerAsTheyAreShown) {
  ChatLog log;
  log.push("\u202Eolleh", t0, "Ada\x1b[2J");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "\uFFFDolleh");
  EXPECT_EQ(log.lines()[0].speaker, "Ada\uFFFD[2J");
  const auto shown = log.visible(t0);
  ASSERT_EQ(shown.size(), 1u);
  // Compares addresses: the visible entry points into the log's own storage and is not a copy.
  EXPECT_EQ(shown[0].first, &log.lines()[0]);
}

}  // namespace
}  // namespace varnok::client
