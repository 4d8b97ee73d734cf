/*
 * Builds tracks by hand and checks what SnapshotTrack::sample returns for the instant 100 ms
 * before the time it is given. Entries at 1000 and 1050 ms are read at 1125 ms, which lands on
 * 1025 ms, halfway between them.
 */
#include "client/app/snapshot.h"

#include <gtest/gtest.h>

namespace varnok::client {
namespace {

using std::chrono::milliseconds;

Snapshot at(int ms, std::array<float, 3> offset = {}, uint8_t anim = 0) {
  Snapshot s;
  s.time = milliseconds(ms);
  s.offset = offset;
  s.anim = anim;
  return s;
}

TEST(SnapshotTrack, SamplesHalfwayBetweenTheBracketingPair) {
  SnapshotTrack track;
  track.entries = {at(1000, {0, 0, 0}, 1), at(1050, {10, 20, -4}, 2)};
  auto s = track.sample(milliseconds(1125));
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->offset[0], 5.0f);
  EXPECT_FLOAT_EQ(s->offset[1], 10.0f);
  EXPECT_FLOAT_EQ(s->offset[2], -2.0f);
  EXPECT_EQ(s->anim, 2) << "the later tag from halfway on";
  // 1124 ms reads the track at 1024 ms, 24/50 of the way, so the earlier tag still holds.
  EXPECT_EQ(track.sample(milliseconds(1124))->anim, 1);
}

TEST(SnapshotTrack, HoldsTheEndsWithoutExtrapolating) {
  SnapshotTrack track;
  EXPECT_FALSE(track.sample(milliseconds(500)));
  track.entries = {at(1000, {1, 2, 3})};
  track.entries[0].yaw = 64;
  track.entries[0].pitch = -127;
  track.entries[0].tint = {255, 0, 51};
  // 0 and 50 put the instant below zero, 1100 puts it exactly on the entry and 90000 far past it;
  // a lone entry answers for them all.
  for (int now : {0, 50, 1100, 90000}) {
    auto s = track.sample(milliseconds(now));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->offset, (std::array<float, 3>{1, 2, 3}));
    EXPECT_FLOAT_EQ(s->yaw, 1.5707964f);
    EXPECT_FLOAT_EQ(s->pitch, -1.5707964f);
    EXPECT_FLOAT_EQ(s->tint[0], 1.0f);
    EXPECT_FLOAT_EQ(s->tint[2], 0.2f);
  }
  track.entries.push_back(at(1050, {9, 9, 9}));
  EXPECT_EQ(track.sample(milliseconds(1150))->offset, (std::array<float, 3>{9, 9, 9})) << "T on the last entry";
  EXPECT_EQ(track.sample(milliseconds(60))->offset, (std::array<float, 3>{1, 2, 3})) << "now below 100 ms";
}

TEST(SnapshotTrack, TurnsTheShortWayRound) {
  struct Case {
    uint8_t from, to;
    float halfway_steps;
  };
  // 250 to 6 is 12 steps up through the wrap, so halfway is 256, which is not folded back to 0. 6
  // to 250 is 12 steps down, to 0. The half turn from 0 to 128 goes upward.
  for (const Case& c : {Case{250, 6, 256.0f}, Case{0, 128, 64.0f}, Case{6, 250, 0.0f}, Case{10, 20, 15.0f}}) {
    SnapshotTrack track;
    track.entries = {at(1000), at(1050)};
    track.entries[0].yaw = c.from;
    track.entries[1].yaw = c.to;
    EXPECT_FLOAT_EQ(track.sample(milliseconds(1125))->yaw, c.halfway_steps * 6.2831855f / 256.0f)
        << int(c.from) << " to " << int(c.to);
  }
}

TEST(SnapshotTrack, CrossesChunksSmoothly) {
  SnapshotTrack track;
  track.entries = {at(1000, {47, 0, 0}), at(1050, {1, 0, 0})};
  track.entries[1].chunk = {1, 0, 0};
  // Cell 1 of chunk 1 is cell 49 counted from chunk 0, so halfway from 47 is 48, still given from
  // the earlier entry's chunk.
  auto s = track.sample(milliseconds(1125));
  EXPECT_EQ(s->chunk, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_FLOAT_EQ(s->offset[0], 48.0f);
}

TEST(SnapshotTrack, PairsWithEqualTimesBracketNothing) {
  SnapshotTrack track;
  track.entries = {at(1000, {0, 0, 0}), at(1000, {4, 0, 0}), at(1100, {8, 0, 0})};
  // The instant is 1050 ms, halfway from the second entry to the third: 4 to 8 gives 6.
  EXPECT_FLOAT_EQ(track.sample(milliseconds(1150))->offset[0], 6.0f);
}

}  // namespace
}  // namespace varnok::client
