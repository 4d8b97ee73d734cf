#include "server/net/chunk_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/block.h"

namespace varnok {
namespace {

using Kind = CandidateNeed::Kind;
using wire::ServerMessage;

constexpr ChunkPos kOrigin{0, 0, 0};

// A block change inside `chunk`, told apart from others by its material.
ServerMessage block_change_at(ChunkPos chunk, uint64_t tag) {
  ServerMessage::BlockChanged m;
  m.change.value = wire::BlockChange::Block{{chunk.x * 16, chunk.y * 16, chunk.z * 16}, static_cast<uint16_t>(tag)};
  return m;
}

uint16_t tag_of(const ServerMessage& m) {
  return std::get<wire::BlockChange::Block>(std::get<ServerMessage::BlockChanged>(m.value).change.value).material;
}

// Every position of the full-chunk cylinder, nearest first.
std::vector<ChunkPos> full_area(const ChunkView& view) {
  return neighbourhood(view.centre(), view.view_distance(), view.vertical_view_distance());
}

// ---- full chunks ----

TEST(ChunkViewRequests, WithNothingHeldEveryPositionIsWantedNearestFirst) {
  ChunkView view("overworld", {5, -3, 7}, 2, 1);
  const std::vector<ChunkPos> area = full_area(view);
  EXPECT_EQ(area.front(), (ChunkPos{5, -3, 7}));  // the centre comes first

  std::vector<ChunkPos> first = view.chunks_to_request(4);
  EXPECT_EQ(first, std::vector<ChunkPos>(area.begin(), area.begin() + 4));
  ASSERT_TRUE(view.nearest_wanted().has_value());
  EXPECT_EQ(*view.nearest_wanted(), 0u);

  // Positions in flight are passed over; the rest follow in order.
  for (const ChunkPos& p : first) view.mark_in_flight(p);
  EXPECT_EQ(view.chunks_to_request(1000), std::vector<ChunkPos>(area.begin() + 4, area.end()));
}

TEST(ChunkViewRequests, ZeroAsksForNothingButRefreshesTheNearestWanted) {
  ChunkView view("overworld", kOrigin, 2, 1);
  EXPECT_TRUE(view.chunks_to_request(0).empty());
  EXPECT_EQ(view.nearest_wanted(), std::optional<uint64_t>(0));

  for (const ChunkPos& p : full_area(view)) view.chunk_delivered(p, false);
  EXPECT_TRUE(view.chunks_to_request(0).empty());
  EXPECT_EQ(view.nearest_wanted(), std::nullopt);
}

TEST(ChunkViewRequests, DistanceKeyLetsTwoLayersCostNothing) {
  const struct {
    ChunkPos p;
    uint64_t key;
  } cases[] = {
      {{0, 0, 0}, 0},   {{0, 2, 0}, 0},   {{0, -2, 0}, 0},   {{0, 3, 0}, 16},
      {{0, 4, 0}, 64},  {{0, -5, 0}, 144}, {{3, 0, 4}, 25},  {{-3, 1, 4}, 25},
  };
  for (const auto& c : cases) EXPECT_EQ(ChunkView::distance_key(c.p, kOrigin), c.key) << debug_string(c.p);
}

TEST(ChunkViewRequests, ASealedChunkHidesWhatLiesBehindIt) {
  // A line of chunks along +x: the centre, a sealed chunk at x = 1, then x = 2 behind it.
  ChunkView view("overworld", kOrigin, 3, 0);
  view.chunk_delivered(kOrigin, false);
  view.chunk_delivered({1, 0, 0}, true);

  const std::vector<ChunkPos> wanted = view.chunks_to_request(1000);
  const std::set<ChunkPos> wanted_set(wanted.begin(), wanted.end());
  EXPECT_FALSE(wanted_set.contains(ChunkPos{2, 0, 0})) << "next to a held chunk, but that one is sealed";
  EXPECT_TRUE(view.hidden().contains(ChunkPos{2, 0, 0}));
  EXPECT_FALSE(wanted_set.contains(ChunkPos{3, 0, 0}));
  EXPECT_TRUE(wanted_set.contains(ChunkPos{0, 0, 1}));

  // Hidden stays hidden on the next call...
  EXPECT_FALSE(std::ranges::count(view.chunks_to_request(1000), ChunkPos{2, 0, 0}));

  // ...until the sealed chunk is opened by a block change.
  EXPECT_FALSE(view.block_changed({1, 0, 0}, block_change_at({1, 0, 0}, 1)));
  EXPECT_FALSE(view.hidden().contains(ChunkPos{2, 0, 0}));
  EXPECT_TRUE(std::ranges::count(view.chunks_to_request(1000), ChunkPos{2, 0, 0}));
}

TEST(ChunkViewRequests, ANeighbourHeldAndOpenMakesAChunkWantedEvenBehindASealedOne) {
  ChunkView view("overworld", kOrigin, 3, 0);
  view.chunk_delivered(kOrigin, false);
  view.chunk_delivered({1, 0, 0}, true);
  view.chunk_delivered({2, 0, 1}, false);  // open chunk next to (2, 0, 0)
  const std::vector<ChunkPos> wanted = view.chunks_to_request(1000);
  EXPECT_TRUE(std::ranges::count(wanted, ChunkPos{2, 0, 0}));
  EXPECT_FALSE(view.hidden().contains(ChunkPos{2, 0, 0}));
}

// Solid ground under solid ground: every chunk around one deep down is sealed
// or hidden itself, so nothing can ever release it. Such chunks are asked for
// once everything that can be seen is held, so the view becomes whole.
TEST(ChunkViewRequests, ChunksHiddenUnderSealedGroundComeLastAndTheViewCompletes) {
  ChunkView view("overworld", kOrigin, 2, 4);
  const auto sealed = [](ChunkPos p) { return p.y < 0; };  // ground below the player's layer
  std::vector<bool> was_hidden;  // per request, in order
  for (int step = 0; step < 100; ++step) {
    const std::vector<ChunkPos> asked = view.chunks_to_request(8);
    if (asked.empty()) break;
    for (ChunkPos p : asked) {
      was_hidden.push_back(view.hidden().contains(p));
      view.mark_in_flight(p);
    }
    for (ChunkPos p : asked) view.chunk_delivered(p, sealed(p));
  }
  const std::vector<ChunkPos> area = full_area(view);
  EXPECT_EQ(was_hidden.size(), area.size());
  for (ChunkPos p : area) EXPECT_TRUE(view.held().contains(p)) << p.x << " " << p.y << " " << p.z;

  // The cause: chunks deep down were hidden when they were asked for, and
  // came only after every chunk that could be seen.
  const auto first_hidden = std::ranges::find(was_hidden, true);
  ASSERT_NE(first_hidden, was_hidden.end());
  EXPECT_TRUE(std::all_of(first_hidden, was_hidden.end(), [](bool h) { return h; }));
  EXPECT_FALSE(view.nearest_wanted().has_value()) << "hidden chunks never hold summaries back";
}

TEST(ChunkViewRequests, NewlyHeldChunksReleaseWhatTheyCouldBeSeenThrough) {
  ChunkView view("overworld", kOrigin, 4, 0);
  view.chunk_delivered(kOrigin, false);
  view.chunk_delivered({1, 0, 0}, true);
  (void)view.chunks_to_request(1000);
  ASSERT_TRUE(view.hidden().contains(ChunkPos{2, 0, 0}));
  ASSERT_TRUE(view.hidden().contains(ChunkPos{3, 0, 0}));

  // An open chunk inside the box from (3,0,0) to the centre, and beside (2,0,0).
  view.chunk_delivered({2, 0, 1}, false);
  EXPECT_FALSE(view.hidden().contains(ChunkPos{2, 0, 0}));
  // A chunk delivered sealed releases nothing.
  view.chunk_delivered({0, 0, -3}, true);
  // The box from (3,0,0) to the centre is flat in z, so (2,0,1) is outside it and
  // not beside (3,0,0): that one stays hidden.
  EXPECT_TRUE(view.hidden().contains(ChunkPos{3, 0, 0}));
  view.release_hidden({2, 0, 0});
  EXPECT_FALSE(view.hidden().contains(ChunkPos{3, 0, 0}));
}

TEST(ChunkViewRequests, AWholeViewAsksAgainOnceWhatItDependsOnChanges) {
  // A flat disc of 13 chunks, all held, one of them sealed: nothing is wanted,
  // and asking again without a change (the walk is then skipped) still finds
  // nothing. Each story changes one thing the walk depends on.
  const auto whole = [] {
    ChunkView view("overworld", kOrigin, 2, 0);
    for (const ChunkPos& p : full_area(view)) view.chunk_delivered(p, p == ChunkPos{1, 0, 0});
    return view;
  };
  const struct {
    const char* story;
    void (*change)(ChunkView&);
    std::optional<ChunkPos> first;
  } stories[] = {
      {"nothing changes", [](ChunkView&) {}, std::nullopt},
      {"a block change opens the sealed chunk", [](ChunkView& v) { (void)v.block_changed({1, 0, 0}, block_change_at({1, 0, 0}, 1)); },
       std::nullopt},
      {"a summary replaces a held chunk", [](ChunkView& v) { v.summary_delivered({1, 0, 1}, 1); }, ChunkPos{1, 0, 1}},
      {"a request for a held chunk fails", [](ChunkView& v) {
         v.mark_in_flight({0, 0, 2});
         v.delivery_failed({0, 0, 2});
       },
       std::nullopt},
      {"the player moves", [](ChunkView& v) { (void)v.move_centre({1, 0, 0}); }, ChunkPos{2, 0, -1}},
      {"the view widens", [](ChunkView& v) { (void)v.set_view_distance(3, 0); }, ChunkPos{-2, 0, -1}},
      {"the player changes domain", [](ChunkView& v) { (void)v.change_domain("cellar", {4, 0, 4}); }, ChunkPos{4, 0, 4}},
  };
  for (const auto& s : stories) {
    SCOPED_TRACE(s.story);
    ChunkView view = whole();
    for (size_t n : {size_t{4}, size_t{0}, size_t{4}}) {
      EXPECT_TRUE(view.chunks_to_request(n).empty());
      EXPECT_EQ(view.nearest_wanted(), std::nullopt);
    }
    s.change(view);
    const std::vector<ChunkPos> asked = view.chunks_to_request(1);
    EXPECT_EQ(asked.empty() ? std::nullopt : std::optional<ChunkPos>(asked.front()), s.first);
    EXPECT_EQ(view.nearest_wanted().has_value(), s.first.has_value());
  }
}

// ---- summaries ----

TEST(ChunkViewSummaries, RadiiFollowTheViewDistances) {
  const struct {
    uint8_t h, v;
    uint8_t radius, vertical;
    uint32_t step;
  } cases[] = {
      {0, 0, 1, 1, 1},   {1, 1, 4, 1, 1},    {7, 12, 28, 12, 7},  {8, 4, 32, 4, 8},
      {32, 16, 32, 16, 32}, {63, 20, 32, 16, 63}, {64, 3, 32, 3, 64}, {255, 255, 32, 16, 255},
  };
  for (const auto& c : cases) {
    ChunkView view("overworld", kOrigin, c.h, c.v);
    EXPECT_EQ(view.summary_radius(), c.radius) << int(c.h);
    EXPECT_EQ(view.summary_vertical_radius(), c.vertical) << int(c.v);
    EXPECT_EQ(view.level_step(), c.step);
    EXPECT_EQ(view.level_margin(), 1u);
  }
}

TEST(ChunkViewSummaries, CandidatesLieOutsideTheFullAreaAndWithinFourLayers) {
  ChunkView view("overworld", kOrigin, 2, 6);  // summary cylinder 8 wide, 6 layers up and down
  const std::vector<ChunkPos> candidates = view.candidates();
  ASSERT_FALSE(candidates.empty());
  bool four_up = false;
  for (const ChunkPos& p : candidates) {
    EXPECT_LE(std::abs(p.y), 4);
    EXPECT_GT(p.x * p.x + p.z * p.z, 4) << "the full cylinder is all 6 layers tall here";
    four_up |= p.y == 4;
  }
  EXPECT_TRUE(four_up);
  // Kept in neighbourhood order.
  const std::vector<ChunkPos> all = neighbourhood(kOrigin, 8, 6);
  std::vector<ChunkPos> expected;
  std::ranges::copy_if(all, std::back_inserter(expected), [&](ChunkPos p) {
    return std::ranges::count(candidates, p) > 0;
  });
  EXPECT_EQ(candidates, expected);
}

TEST(ChunkViewSummaries, CandidatesFollowTheCentreEvenAtTheEdgeOfTheWorld) {
  const auto expected = [](const ChunkView& view) {
    std::vector<ChunkPos> out;
    for (const ChunkPos& p : neighbourhood(view.centre(), view.summary_radius(), view.summary_vertical_radius())) {
      const int64_t dx = int64_t{p.x} - view.centre().x, dy = int64_t{p.y} - view.centre().y,
                    dz = int64_t{p.z} - view.centre().z;
      const int64_t r = view.view_distance();
      if ((std::abs(dy) > view.vertical_view_distance() || dx * dx + dz * dz > r * r) && std::abs(dy) <= 4) {
        out.push_back(p);
      }
    }
    return out;
  };
  const struct {
    ChunkPos centre;
    uint8_t h, v;
  } cases[] = {
      {{-1000, 37, 52}, 3, 2},
      {{INT32_MAX, 0, INT32_MIN + 3}, 3, 2},
      {{0, INT32_MIN + 2, 0}, 0, 9},  // one chunk across, but nine layers up and down
  };
  for (const auto& c : cases) {
    ChunkView view("overworld", kOrigin, c.h, c.v);
    (void)view.move_centre(c.centre);
    EXPECT_EQ(view.candidates(), expected(view)) << debug_string(c.centre);
    EXPECT_EQ(view.chunks_to_request(100000), full_area(view)) << debug_string(c.centre);
  }
}

TEST(ChunkViewSummaries, FreshCandidatesGetTheirLevelByDistance) {
  ChunkView view("overworld", kOrigin, 8, 4);
  std::set<uint32_t> distances;
  for (size_t i = 0; i < view.candidates().size(); ++i) {
    const ChunkPos p = view.candidates()[i];
    const uint32_t d = ChunkView::level_distance(p, kOrigin);
    distances.insert(d);
    const CandidateNeed need = view.candidate_need(i);
    if (d <= 8) {
      // Straight above or below the full area: no summary is wanted there.
      EXPECT_EQ(need.kind, Kind::Nothing) << debug_string(p);
      continue;
    }
    ASSERT_EQ(need.kind, Kind::Send) << debug_string(p);
    EXPECT_EQ(need.pos, p);
    const uint8_t expected = d <= 15 ? 1 : d <= 31 ? 2 : 3;
    EXPECT_EQ(need.level, expected) << "distance " << d;
  }
  EXPECT_EQ(*std::ranges::max_element(distances), 32u);
  for (uint32_t d = 9; d <= 32; ++d) EXPECT_TRUE(distances.contains(d)) << d;
}

TEST(ChunkViewSummaries, LevelDistanceRoundsUpAndSaturates) {
  EXPECT_EQ(ChunkView::level_distance({3, 9, 4}, kOrigin), 5u);
  EXPECT_EQ(ChunkView::level_distance({1, 0, 1}, kOrigin), 2u);
  EXPECT_EQ(ChunkView::level_distance({-9, 0, 0}, kOrigin), 9u);
  EXPECT_EQ(ChunkView::level_distance({INT32_MAX, 0, INT32_MAX}, {INT32_MIN, 0, INT32_MIN}), UINT32_MAX);
}

TEST(ChunkViewSummaries, HeldSummariesAreAskedAgainOnlyWhenTheirLevelChangesOrABlockChanges) {
  ChunkView view("overworld", kOrigin, 8, 4);
  const auto it = std::ranges::find(view.candidates(), ChunkPos{20, 0, 0});
  ASSERT_NE(it, view.candidates().end());
  const size_t index = static_cast<size_t>(it - view.candidates().begin());

  view.summary_delivered({20, 0, 0}, 2);
  EXPECT_EQ(view.candidate_need(index).kind, Kind::Nothing);
  view.summary_delivered({20, 0, 0}, 3);  // a level the rule does not pick here
  EXPECT_EQ(view.candidate_need(index), (CandidateNeed{Kind::Send, {20, 0, 0}, 2}));

  view.summary_delivered({20, 0, 0}, 2);
  view.mark_in_flight({20, 0, 0});
  EXPECT_EQ(view.candidate_need(index).kind, Kind::Nothing);
  view.delivery_failed({20, 0, 0});

  EXPECT_FALSE(view.block_changed({20, 0, 0}, block_change_at({20, 0, 0}, 0)));
  EXPECT_EQ(view.summary_level({20, 0, 0}), std::nullopt);
  EXPECT_EQ(view.candidate_need(index), (CandidateNeed{Kind::Send, {20, 0, 0}, 2}));
}

TEST(ChunkViewSummaries, AFullChunkFarOutIsReplacedOnlyWhenTheLevelIsSettled) {
  ChunkView view("overworld", kOrigin, 8, 4);
  const auto index_of = [&](ChunkPos p) {
    return static_cast<size_t>(std::ranges::find(view.candidates(), p) - view.candidates().begin());
  };
  view.chunk_delivered({9, 0, 0}, false);   // within the margin of the step: stays full
  view.chunk_delivered({10, 0, 0}, false);  // 9, 10 and 11 all say level 1
  EXPECT_EQ(view.candidate_need(index_of({9, 0, 0})).kind, Kind::Nothing);
  EXPECT_EQ(view.candidate_need(index_of({10, 0, 0})), (CandidateNeed{Kind::Send, {10, 0, 0}, 1}));
}

TEST(ChunkViewSummaries, FartherThanAMissingFullChunkWaitsAndIsRevisitedFirst) {
  ChunkView view("overworld", kOrigin, 1, 1);  // step 1, summary radius 4
  ASSERT_FALSE(view.chunks_to_request(0).size());
  ASSERT_EQ(view.nearest_wanted(), std::optional<uint64_t>(0));  // the centre is missing

  // Every fresh candidate is farther than the missing centre.
  const std::vector<SummaryRequest> none = view.summaries_to_request(2);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(view.first_deferred(), std::optional<size_t>(0));

  // Once the whole full area is held, the deferred ones go first.
  for (const ChunkPos& p : full_area(view)) view.chunk_delivered(p, false);
  (void)view.chunks_to_request(0);
  ASSERT_EQ(view.nearest_wanted(), std::nullopt);
  const std::vector<SummaryRequest> two = view.summaries_to_request(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].pos, view.candidates()[0]);
  EXPECT_EQ(two[1].pos, view.candidates()[1]);
  EXPECT_EQ(view.first_deferred(), std::optional<size_t>(2));
  EXPECT_EQ(view.candidate_cursor(), 0u) << "the forward pass leaves the cursor alone";
}

TEST(ChunkViewSummaries, TheRoundRobinPassResumesWhereItStopped) {
  ChunkView view("overworld", kOrigin, 8, 4);
  (void)view.chunks_to_request(0);  // centre missing: every fresh candidate waits
  for (const ChunkPos& p : full_area(view)) view.chunk_delivered(p, false);
  (void)view.chunks_to_request(0);

  const size_t count = view.candidates().size();
  ASSERT_GT(count, ChunkView::kJudgeBudget);
  const auto straight_above = std::ranges::count_if(
      view.candidates(), [](ChunkPos p) { return ChunkView::level_distance(p, kOrigin) <= 8; });

  // Each call judges its budget and moves the cursor on by as much, so a
  // few calls cover every candidate.
  const size_t calls = (count + ChunkView::kJudgeBudget - 1) / ChunkView::kJudgeBudget;
  for (size_t call = 0; call < calls; ++call) {
    const size_t cursor = view.candidate_cursor();
    for (const SummaryRequest& r : view.summaries_to_request(count)) view.summary_delivered(r.pos, r.level);
    EXPECT_EQ(view.candidate_cursor(), (cursor + ChunkView::kJudgeBudget) % count);
  }
  EXPECT_EQ(view.summaries().size(), count - static_cast<size_t>(straight_above));
  // With every summary held at its level, nothing more is asked for; a
  // settled view goes on moving its cursor as a pass that judged would.
  for (size_t call = 0; call < 2 * calls + 1; ++call) {
    const size_t cursor = view.candidate_cursor();
    EXPECT_TRUE(view.summaries_to_request(count).empty());
    EXPECT_EQ(view.candidate_cursor(), (cursor + ChunkView::kJudgeBudget) % count);
  }

  // A summary that a block change removed is found again when the pass comes round.
  const ChunkPos changed = view.candidates().back();
  (void)view.block_changed(changed, block_change_at(changed, 0));
  std::vector<SummaryRequest> found;
  for (size_t call = 0; call < calls && found.empty(); ++call) found = view.summaries_to_request(2);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pos, changed);
}

TEST(ChunkViewSummaries, FillingAndWalkingViewsPassOverOnlyCandidatesThatWait) {
  // The sweep passes over runs of candidates that can only wait without
  // judging each; a debug build judges every one it passed over and stops
  // the test if one did not wait. A view is filled, answered out of order,
  // refused, edited and walked about, so the marks it keeps go through
  // every change the sets see.
  struct Case {
    uint8_t horizontal, vertical;
  };
  for (const Case c : {Case{4, 2}, Case{2, 1}, Case{6, 3}}) {
    ChunkView view("overworld", kOrigin, c.horizontal, c.vertical);
    uint64_t state = 0x9E3779B97F4A7C15ull ^ c.horizontal;
    const auto roll = [&](uint64_t n) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return (state >> 33) % n;
    };
    std::vector<ChunkPos> chunks_out;
    std::vector<SummaryRequest> summaries_out;
    size_t summaries_asked = 0;
    for (int step = 0; step < 400; ++step) {
      for (ChunkPos p : view.chunks_to_request(3)) {
        view.mark_in_flight(p);
        chunks_out.push_back(p);
      }
      for (const SummaryRequest& r : view.summaries_to_request(2)) {
        // What was asked for is wanted at that level.
        EXPECT_FALSE(view.is_in_flight(r.pos));
        EXPECT_NE(view.summary_level(r.pos), std::optional<uint8_t>(r.level));
        view.mark_in_flight(r.pos);
        summaries_out.push_back(r);
        ++summaries_asked;
      }
      // Answer some of what is out, in any order; now and then one fails.
      for (size_t k = roll(4); k > 0 && !chunks_out.empty(); --k) {
        const size_t at = roll(chunks_out.size());
        const ChunkPos p = chunks_out[at];
        chunks_out.erase(chunks_out.begin() + static_cast<std::ptrdiff_t>(at));
        if (roll(10) == 0) {
          view.delivery_failed(p);
        } else {
          view.chunk_delivered(p, roll(8) == 0);
        }
      }
      if (!summaries_out.empty() && roll(2) == 0) {
        const SummaryRequest r = summaries_out.front();
        summaries_out.erase(summaries_out.begin());
        view.summary_delivered(r.pos, r.level);
      }
      if (roll(30) == 0 && !view.candidates().empty()) {
        const ChunkPos p = view.candidates()[roll(view.candidates().size())];
        (void)view.block_changed(p, block_change_at(p, 1));
      }
      if (roll(60) == 0) {
        const ChunkPos c0 = view.centre();
        const ChunkPos next{c0.x + static_cast<int32_t>(roll(3)) - 1, c0.y, c0.z + static_cast<int32_t>(roll(3)) - 1};
        (void)view.move_centre(next);
        std::erase_if(chunks_out, [&](ChunkPos p) { return !view.is_in_flight(p); });
        std::erase_if(summaries_out, [&](const SummaryRequest& r) { return !view.is_in_flight(r.pos); });
      }
    }
    EXPECT_GT(summaries_asked, 0u) << int{c.horizontal};
  }
}

// ---- held-back updates ----

TEST(ChunkViewHeldBack, KeepsOneThousandTwentyFourThenOverflows) {
  ChunkView view("overworld", kOrigin, 2, 1);
  const ChunkPos p{1, 0, 0};
  view.chunk_delivered(p, true);
  view.mark_in_flight(p);
  for (uint64_t i = 0; i < 1024; ++i) ASSERT_TRUE(view.block_changed(p, block_change_at(p, i)));
  const HeldBack& entry = view.held_back().at(p);
  ASSERT_EQ(entry.state, HeldBack::State::Messages);
  ASSERT_EQ(entry.messages.size(), 1024u);
  EXPECT_EQ(tag_of(entry.messages.back()), 1023);

  EXPECT_TRUE(view.block_changed(p, block_change_at(p, 1024)));
  EXPECT_EQ(view.held_back().at(p).state, HeldBack::State::Overflowed);
  EXPECT_TRUE(view.held_back().at(p).messages.empty());
  EXPECT_TRUE(view.block_changed(p, block_change_at(p, 1025)));
  EXPECT_EQ(view.held_back().at(p).state, HeldBack::State::Overflowed);

  // Delivered: the overflowed chunk is forgotten and asked for again.
  view.chunk_delivered(p, true);
  const std::optional<HeldBack> taken = view.take_held_back(p);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->state, HeldBack::State::Overflowed);
  EXPECT_FALSE(view.held().contains(p));
  EXPECT_FALSE(view.sealed().contains(p));
  EXPECT_TRUE(view.held_back().empty());
  EXPECT_TRUE(std::ranges::count(view.chunks_to_request(100), p));
}

TEST(ChunkViewHeldBack, FluidAndLightWaitForTheChunkLikeBlockChanges) {
  ChunkView view("overworld", kOrigin, 2, 1);
  const ChunkPos p{0, 1, 0};
  const ServerMessage fluid = ServerMessage::ChunkFluid{p, {1, 2, 3}};
  const ServerMessage light = ServerMessage::ChunkLight{p, {4}};

  // Not in flight: written at once.
  EXPECT_FALSE(view.chunk_update(p, fluid));
  EXPECT_TRUE(view.held_back().empty());

  view.mark_in_flight(p);
  EXPECT_TRUE(view.chunk_update(p, fluid));
  EXPECT_TRUE(view.block_changed(p, block_change_at(p, 7)));
  EXPECT_TRUE(view.chunk_update(p, light));

  // After the chunk's own data, in arrival order.
  view.chunk_delivered(p, false);
  const std::optional<HeldBack> taken = view.take_held_back(p);
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(taken->messages.size(), 3u);
  EXPECT_EQ(taken->messages[0].name(), "ChunkFluid");
  EXPECT_EQ(taken->messages[1].name(), "BlockChanged");
  EXPECT_EQ(taken->messages[2].name(), "ChunkLight");
  EXPECT_TRUE(view.held().contains(p));
  EXPECT_FALSE(view.take_held_back(p).has_value());
}

TEST(ChunkViewHeldBack, AFailedRequestDropsWhatWaitedForIt) {
  ChunkView view("overworld", kOrigin, 2, 1);
  view.mark_in_flight(kOrigin);
  view.hold_back(kOrigin, block_change_at(kOrigin, 1));
  view.delivery_failed(kOrigin);
  EXPECT_FALSE(view.is_in_flight(kOrigin));
  EXPECT_TRUE(view.held_back().empty());
}

// ---- moving, distances and domains ----

TEST(ChunkViewMoves, UnchangedInputChangesNothing) {
  ChunkView view("overworld", kOrigin, 4, 2);
  view.chunk_delivered(kOrigin, true);
  view.summary_delivered({10, 0, 0}, 1);
  view.mark_in_flight({1, 0, 0});
  const uint64_t visit = view.domain_visit();
  EXPECT_TRUE(view.move_centre(kOrigin).empty());
  EXPECT_TRUE(view.set_view_distance(4, 2).empty());
  EXPECT_TRUE(view.change_domain("overworld", {100, 100, 100}).empty());
  EXPECT_EQ(view.centre(), kOrigin);
  EXPECT_EQ(view.held().size(), 1u);
  EXPECT_EQ(view.summaries().size(), 1u);
  EXPECT_EQ(view.in_flight().size(), 1u);
  EXPECT_EQ(view.domain_visit(), visit);
}

TEST(ChunkViewMoves, ChangingDomainNamesEverythingHeldAndEmptiesTheView) {
  ChunkView view("overworld", kOrigin, 4, 2);
  view.chunk_delivered({1, 0, 0}, true);
  view.chunk_delivered({-1, 0, 0}, false);
  view.summary_delivered({0, 0, 9}, 2);
  view.summary_delivered({-9, 0, 0}, 1);
  view.mark_in_flight({0, 1, 0});
  view.hold_back({0, 1, 0}, block_change_at({0, 1, 0}, 1));
  (void)view.chunks_to_request(1000);  // hides (2,0,0) behind the sealed chunk
  ASSERT_FALSE(view.hidden().empty());

  const std::vector<ChunkPos> gone = view.change_domain("dungeon-7", {3, 3, 3});
  // Held chunks first, then summaries, each in set order.
  EXPECT_EQ(gone, (std::vector<ChunkPos>{{-1, 0, 0}, {1, 0, 0}, {-9, 0, 0}, {0, 0, 9}}));
  EXPECT_EQ(view.domain(), "dungeon-7");
  EXPECT_EQ(view.centre(), (ChunkPos{3, 3, 3}));
  EXPECT_TRUE(view.held().empty());
  EXPECT_TRUE(view.summaries().empty());
  EXPECT_TRUE(view.sealed().empty());
  EXPECT_TRUE(view.in_flight().empty());
  EXPECT_TRUE(view.hidden().empty());
  EXPECT_TRUE(view.held_back().empty());
  EXPECT_EQ(view.candidates(), ChunkView("dungeon-7", {3, 3, 3}, 4, 2).candidates());
}

TEST(ChunkViewMoves, AnswersFromADomainTheViewHasLeftAreNotCurrent) {
  ChunkView view("overworld", kOrigin, 4, 2);
  const uint64_t first_overworld = view.domain_visit();
  EXPECT_TRUE(view.answer_is_current(first_overworld));

  (void)view.change_domain("dungeon-7", kOrigin);
  const uint64_t dungeon = view.domain_visit();
  EXPECT_FALSE(view.answer_is_current(first_overworld));
  EXPECT_TRUE(view.answer_is_current(dungeon));

  // Back in the first domain: what was asked for on the earlier visit may
  // predate changes made while the player was away, so it stays stale.
  (void)view.change_domain("overworld", kOrigin);
  EXPECT_FALSE(view.answer_is_current(first_overworld));
  EXPECT_FALSE(view.answer_is_current(dungeon));
  EXPECT_TRUE(view.answer_is_current(view.domain_visit()));
}

TEST(ChunkViewMoves, UnloadingKeepsFullChunksUntilTheyLeaveTheSummaryArea) {
  ChunkView view("overworld", kOrigin, 2, 1);  // summary radius 8, vertical 1
  view.chunk_delivered({0, 0, 0}, true);
  view.chunk_delivered({6, 0, 0}, false);   // outside the view, inside the summary area
  view.chunk_delivered({0, 2, 0}, false);   // above the summary area
  view.summary_delivered({-9, 0, 0}, 1);    // beyond the summary radius
  view.summary_delivered({5, 0, 5}, 1);
  EXPECT_EQ(view.drop_out_of_range(), (std::vector<ChunkPos>{{-9, 0, 0}, {0, 2, 0}}));
  EXPECT_TRUE(view.held().contains(ChunkPos{6, 0, 0}));
  EXPECT_TRUE(view.summaries().contains(ChunkPos{5, 0, 5}));
}

TEST(ChunkViewMoves, MovingForgetsFarRequestsAndWhatWaitedForThem) {
  ChunkView view("overworld", kOrigin, 2, 1);
  // Summary radius 8: (-8,0,0) and (-7,0,-3) are inside around the origin
  // and outside around (1,0,0).
  view.chunk_delivered({-8, 0, 0}, true);
  view.chunk_delivered({-7, 0, 0}, true);
  view.mark_in_flight({-7, 0, -3});
  view.mark_in_flight({1, 0, 0});
  view.hold_back({-7, 0, -3}, block_change_at({-7, 0, -3}, 1));
  view.hold_back({1, 0, 0}, block_change_at({1, 0, 0}, 2));

  const std::vector<ChunkPos> gone = view.move_centre({1, 0, 0});
  EXPECT_EQ(gone, (std::vector<ChunkPos>{{-8, 0, 0}}));
  EXPECT_EQ(view.in_flight(), (std::set<ChunkPos>{{1, 0, 0}}));
  EXPECT_EQ(view.held_back().size(), 1u);
  EXPECT_TRUE(view.held_back().contains(ChunkPos{1, 0, 0}));
  EXPECT_EQ(view.sealed(), (std::set<ChunkPos>{{-7, 0, 0}}));
  EXPECT_EQ(view.candidates(), ChunkView("overworld", {1, 0, 0}, 2, 1).candidates());
}

TEST(ChunkViewMoves, NarrowingTheViewUnloadsWhatFallsOutside) {
  ChunkView view("overworld", kOrigin, 8, 4);  // summary radius 32
  view.summary_delivered({20, 0, 0}, 2);
  view.chunk_delivered({0, 0, 3}, false);
  view.mark_in_flight({0, 0, 12});
  view.mark_in_flight({0, 0, 20});
  view.hold_back({0, 0, 20}, block_change_at({0, 0, 20}, 1));

  const std::vector<ChunkPos> gone = view.set_view_distance(3, 2);  // summary radius 12
  EXPECT_EQ(gone, (std::vector<ChunkPos>{{20, 0, 0}}));
  EXPECT_EQ(view.summary_radius(), 12);
  EXPECT_EQ(view.level_step(), 3u);
  EXPECT_EQ(view.in_flight(), (std::set<ChunkPos>{{0, 0, 12}}));
  // What waited is settled when the late answer comes, not here.
  EXPECT_TRUE(view.held_back().contains(ChunkPos{0, 0, 20}));
  EXPECT_TRUE(view.held().contains(ChunkPos{0, 0, 3}));
}

}  // namespace
}  // namespace varnok
