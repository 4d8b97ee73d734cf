/*
 * Decides which full chunks and summaries a view around a centre still needs, and tracks what is
 * in flight or delivered. chunks_to_request walks the full area and records the distance key of
 * the nearest wanted chunk; summaries_to_request then uses that key to hold back farther
 * summaries. The delivery methods move positions between the in-flight, held and summary records,
 * whose change counters let a settled view skip its walks. A new centre, distance or domain
 * rebuilds the candidate list and returns the positions that were dropped.
 */
#include "server/net/chunk_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/block.h"
#include "core/lod.h"
#include "core/panic.h"

namespace varnok {

namespace {

// Summaries are only sent for this many layers above and below the player's.
constexpr int64_t kSummaryLayers = 4;

// The sum is taken in 64 bits, so INT32_MAX + 1 pins at INT32_MAX instead of overflowing.
int32_t saturating_add(int32_t a, int32_t d) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + d, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t step_towards(int32_t from, int32_t to) {
  if (from < to) return from + 1;
  if (from > to) return from - 1;
  return from;
}

uint64_t abs_diff(int32_t a, int32_t b) {
  return static_cast<uint64_t>(std::abs(int64_t{a} - int64_t{b}));
}

// a² + b² for differences of 32-bit coordinates, saturating.
uint64_t sum_of_squares(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  // The square of one 32-bit difference fits in 64 bits, but the sum of two may not.
  if (__builtin_add_overflow(a * a, b * b, &sum)) return std::numeric_limits<uint64_t>::max();
  return sum;
}

// ⌈√v⌉ exactly, for any 64-bit v.
uint64_t ceil_sqrt(uint64_t v) {
  if (v == 0) return 0;
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
  // The floating root may be one off either way; settle it on integers.
  while (r > 0 && (r > UINT32_MAX || r * r > v)) --r;
  while (r < UINT32_MAX && (r + 1) * (r + 1) <= v) ++r;
  // Rounds up unless v is a perfect square: 25 gives 5, 26 gives 6. For v above UINT32_MAX
  // squared, r stops at UINT32_MAX and the result is 2^32.
  return r * r == v ? r : r + 1;
}

// Whether every position within `reach` of c on each axis is a plain sum,
// with no coordinate pinned at the i32 edge.
bool shifts_freely(ChunkPos c, int64_t reach) {
  const auto fits = [&](int32_t v) {
    return int64_t{v} - reach >= std::numeric_limits<int32_t>::min() &&
           int64_t{v} + reach <= std::numeric_limits<int32_t>::max();
  };
  return fits(c.x) && fits(c.y) && fits(c.z);
}

// Plain addition: the centre must have passed shifts_freely for the reach of the offset, or a
// coordinate could overflow.
ChunkPos shifted(ChunkPos c, ChunkPos offset) { return {c.x + offset.x, c.y + offset.y, c.z + offset.z}; }

// a and b are opposite corners in either order, and the faces of the box count as inside.
bool inside_box(ChunkPos q, ChunkPos a, ChunkPos b) {
  return std::min(a.x, b.x) <= q.x && q.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= q.y &&
         q.y <= std::max(a.y, b.y) && std::min(a.z, b.z) <= q.z && q.z <= std::max(a.z, b.z);
}

}  // namespace

ChunkView::ChunkView(std::string domain, ChunkPos centre, uint8_t view_distance, uint8_t vertical_view_distance)
    : domain_(std::move(domain)),
      centre_(centre),
      view_distance_(view_distance),
      vertical_view_distance_(vertical_view_distance) {
  // The radii and offsets must exist before the candidate list is built from them.
  derive_radii();
  rebuild_candidates();
}

void ChunkView::derive_radii() {
  const uint8_t h = view_distance_, v = vertical_view_distance_;
  if (h > 63) {
    summary_radius_ = 32;
  } else if (h == 0) {
    summary_radius_ = 1;
  } else {
    // Four times the view distance, capped: 3 gives 12, and 8 or more gives 32.
    summary_radius_ = static_cast<uint8_t>(std::min(4 * h, 32));
  }
  summary_vertical_radius_ = v == 0 ? 1 : std::min<uint8_t>(v, 16);
  level_step_ = std::max<uint32_t>(h, 1);
  level_margin_ = 1;

  full_offsets_current_ = false;
  // Reads the radii set above, so it comes last. Offsets around the origin can be shifted to a new
  // centre without searching the neighbourhood again.
  candidate_offsets_ = summary_candidates_around(ChunkPos{});
}

std::vector<ChunkPos> ChunkView::summary_candidates_around(ChunkPos c) const {
  std::vector<ChunkPos> out;
  const uint64_t r = view_distance_;
  for (const ChunkPos& p : neighbourhood(c, summary_radius_, summary_vertical_radius_)) {
    const uint64_t dy = abs_diff(p.y, c.y), dx = abs_diff(p.x, c.x), dz = abs_diff(p.z, c.z);
    // With a view distance of 2, the offset (2, 0, 1) has 4 + 1 = 5 > 4 and is a candidate; (2, 0,
    // 0) belongs to the full area.
    const bool outside_full = dy > vertical_view_distance_ || dx * dx + dz * dz > r * r;
    if (outside_full && dy <= kSummaryLayers) out.push_back(p);
  }
  return out;
}

uint64_t ChunkView::distance_key(ChunkPos p, ChunkPos centre) {
  const uint64_t dx = abs_diff(p.x, centre.x), dz = abs_diff(p.z, centre.z);
  // The first two layers of height cost nothing, and further ones count as four columns each.
  // Heights of 2, 3 and 4 give lifts of 0, 4 and 8, so a chunk three layers up ranks with one four
  // columns away.
  const uint64_t lift = 4 * std::max<uint64_t>(abs_diff(p.y, centre.y), 2) - 8;
  return dx * dx + dz * dz + lift * lift;
}

// Height plays no part here. Columns (3, 4) apart are at distance 5, and (1, 1) apart rounds up to
// 2. ceil_sqrt can return 2^32, hence the clamp before narrowing.
uint32_t ChunkView::level_distance(ChunkPos p, ChunkPos centre) {
  const uint64_t squares = sum_of_squares(abs_diff(p.x, centre.x), abs_diff(p.z, centre.z));
  return static_cast<uint32_t>(std::min<uint64_t>(ceil_sqrt(squares), UINT32_MAX));
}

bool ChunkView::outside_summary_area(ChunkPos p) const {
  if (abs_diff(p.y, centre_.y) > summary_vertical_radius_) return true;
  const uint64_t dx = abs_diff(p.x, centre_.x), dz = abs_diff(p.z, centre_.z);
  const uint64_t r = summary_radius_;
  // After a jump of the centre, held positions can be very far away. The saturating sum keeps them
  // outside, where a wrapped one could look near.
  return sum_of_squares(dx, dz) > r * r;
}

// ---- full chunks ----

bool ChunkView::sight_reaches_centre(ChunkPos p) {
  // Walks from p to the centre one step at a time along the axis with the most distance left, ties
  // going to y, then x. From (2, 1, 0) to the origin it passes (1, 1, 0) and (1, 0, 0). No step
  // overshoots, so the path stays in the box between p and the centre, which release_hidden relies
  // on.
  ChunkPos at = p;
  for (;;) {
    const uint64_t ax = abs_diff(centre_.x, at.x), ay = abs_diff(centre_.y, at.y), az = abs_diff(centre_.z, at.z);
    if (ay >= ax && ay >= az) {
      at.y = step_towards(at.y, centre_.y);
    } else if (ax >= az) {
      at.x = step_towards(at.x, centre_.x);
    } else {
      at.z = step_towards(at.z, centre_.z);
    }
    if (at == centre_) return true;
    // Tested before held_, because a delivered sealed chunk is in both sets and must block sight.
    // The centre was tested earlier still, so a sealed centre hides nothing.
    if (sealed_.contains(at)) {
      hidden_.insert(p);
      return false;
    }
    if (held_.contains(at)) return true;
  }
}

// May add p to hidden_ through the sight walk, so later calls reject p at once until
// release_hidden or a clear lets it back in. A held, unsealed face neighbour is enough to want p
// without walking.
bool ChunkView::wanted(ChunkPos p) {
  if (held_.contains(p) || in_flight_.contains(p) || hidden_.contains(p)) return false;
  if (!held_.empty()) {
    const std::array<ChunkPos, 6> faces = {
        ChunkPos{saturating_add(p.x, 1), p.y, p.z}, ChunkPos{saturating_add(p.x, -1), p.y, p.z},
        ChunkPos{p.x, saturating_add(p.y, 1), p.z}, ChunkPos{p.x, saturating_add(p.y, -1), p.z},
        ChunkPos{p.x, p.y, saturating_add(p.z, 1)}, ChunkPos{p.x, p.y, saturating_add(p.z, -1)},
    };
    for (const ChunkPos& f : faces) {
      if (held_.contains(f) && !sealed_.contains(f)) return true;
    }
  }
  return sight_reaches_centre(p);
}

// Visits positions in neighbourhood order until visit returns false. Near the coordinate limits
// the cached offsets cannot be shifted, so the area is worked out directly.
template <typename Visit>
void ChunkView::for_full_area(Visit visit) {
  if (!shifts_freely(centre_, std::max(view_distance_, vertical_view_distance_))) {
    for (const ChunkPos& p : neighbourhood(centre_, view_distance_, vertical_view_distance_)) {
      if (!visit(p)) return;
    }
    return;
  }
  if (!full_offsets_current_) {
    // derive_radii marks these offsets stale; moving the centre does not, since they are relative
    // to it.
    full_offsets_ = neighbourhood(ChunkPos{}, view_distance_, vertical_view_distance_);
    full_offsets_current_ = true;
  }
  for (const ChunkPos& d : full_offsets_) {
    if (!visit(shifted(centre_, d))) return;
  }
}

// Gathers what the answer of chunks_to_request depends on. The change counts stand in for the
// sets, so comparing two snapshots costs no walk.
ChunkView::FullInputs ChunkView::full_inputs() const {
  return FullInputs{centre_,          view_distance_,    vertical_view_distance_, held_.changes(),
                    in_flight_.changes(), sealed_.changes(), hidden_.changes(),        domain_visit_};
}

std::vector<ChunkPos> ChunkView::chunks_to_request(size_t n) {
  // A whole view stays whole until one of the sets or the area changes: the
  // walk over every position of the area would find nothing again.
  if (quiet_full_ == full_inputs() && (n == 0 || quiet_hidden_checked_)) {
#ifndef NDEBUG
    for_full_area([&](ChunkPos p) {
      if (wanted(p)) panic("a whole chunk view was not whole");
      if (n > 0 && hidden_.contains(p) && !held_.contains(p) && !in_flight_.contains(p))
        panic("a whole chunk view passed over a hidden chunk it still wants");
      return true;
    });
#endif
    // A whole view has no missing full chunk for summaries to wait behind.
    nearest_wanted_.reset();
    return {};
  }
  quiet_full_.reset();

  // With n == 0 the walk still looks for one wanted chunk, because nearest_wanted_ must be set for
  // the summaries; the chunk itself is cleared from the answer below.
  const size_t limit = std::max<size_t>(n, 1);
  std::vector<ChunkPos> out;
  for_full_area([&](ChunkPos p) {
    if (wanted(p)) out.push_back(p);
    return out.size() < limit;
  });
  // The walk runs nearest first, so the front has the smallest key.
  nearest_wanted_ = out.empty() ? std::nullopt : std::optional<uint64_t>(distance_key(out.front(), centre_));
  if (n == 0) out.clear();
  // Sight decides the order, not what is sent: once nothing that can be seen
  // is wanted, the chunks hidden behind sealed ones follow, nearest first.
  // Solid ground under solid ground is hidden from everything around it, so
  // nothing would ever release it and the view would never be whole. They
  // do not hold summaries back.
  if (out.empty() && n > 0 && !hidden_.empty()) {
    for_full_area([&](ChunkPos p) {
      if (hidden_.contains(p) && !held_.contains(p) && !in_flight_.contains(p)) out.push_back(p);
      return out.size() < n;
    });
  }
  if (!nearest_wanted_ && out.empty()) {
    // Taken after the walk: hiding positions is part of what it did.
    quiet_full_ = full_inputs();
    // A call with n == 0 skips the pass over hidden chunks. If there are some, this stays false,
    // so a later call with n > 0 walks again instead of taking the early return.
    quiet_hidden_checked_ = n > 0 || hidden_.empty();
  }
  return out;
}

// ---- summaries ----

size_t ChunkView::rebuild_candidates() {
  candidates_shifted_ = shifts_freely(centre_, std::max(summary_radius_, summary_vertical_radius_));
  if (candidates_shifted_) {
    candidates_.clear();
    candidates_.reserve(candidate_offsets_.size());
    for (const ChunkPos& d : candidate_offsets_) candidates_.push_back(shifted(centre_, d));
  } else {
    // Near the edge of the world's coordinates positions pin and merge, so
    // the offsets no longer describe the area.
    candidates_ = summary_candidates_around(centre_);
  }
  // Marks are stored by candidate index, and the list has just changed. Raising candidates_built_
  // below likewise makes summaries_to_request judge afresh.
  marks_current_ = false;
  ++candidates_built_;
  candidate_cursor_ = 0;
  first_deferred_.reset();

  // The full area, and one more chunk around it for the face test.
  const int32_t h = view_distance_ + 1, v = vertical_view_distance_ + 1;
  // A view distance of 8 gives a window 2 * 9 + 1 = 19 wide. At the largest distances the box
  // passes ChunkSet::kMaxWindow, and lookups use the tree.
  const ChunkPos low{saturating_add(centre_.x, -h), saturating_add(centre_.y, -v), saturating_add(centre_.z, -h)};
  const ChunkPos high{saturating_add(centre_.x, h), saturating_add(centre_.y, v), saturating_add(centre_.z, h)};
  for (ChunkSet* set : {&held_, &in_flight_, &sealed_, &hidden_}) set->set_window(low, high);
  return candidates_.size();
}

// Waiting applies to a position with nothing delivered yet whose key is strictly greater than that
// of the nearest wanted chunk: with 9 wanted, key 16 waits and key 9 does not. A position that
// already has a summary may change level at once.
CandidateNeed ChunkView::candidate_need(size_t index) const {
  const ChunkPos p = candidates_.at(index);
  if (in_flight_.contains(p)) return {};

  std::optional<LodChoice> previous;
  if (held_.contains(p)) {
    // An empty LodChoice means a full chunk, while an empty previous means nothing was delivered.
    previous = LodChoice{};
  } else if (auto it = summaries_.find(p); it != summaries_.end()) {
    previous = LodChoice{it->second};
  }
  // A summary never overtakes a nearer full chunk that is still missing.
  if (!previous && nearest_wanted_ && distance_key(p, centre_) > *nearest_wanted_) {
    return {CandidateNeed::Kind::Wait, {}, 0};
  }

  const LodChoice level =
      lod::pick_level(LodSettings{level_step_, level_margin_}, previous, level_distance(p, centre_));
  if (!level) return {};
  if (previous && *previous == level) return {};
  return {CandidateNeed::Kind::Send, p, *level};
}

// Finds p by binary search, which works only while the comparison below matches the order of
// neighbourhood. Pinned coordinates get no index, so marks and waiting runs are not used for them.
std::optional<size_t> ChunkView::candidate_index(ChunkPos p) const {
  if (!candidates_shifted_) return std::nullopt;
  const uint64_t dy = abs_diff(p.y, centre_.y), dx = abs_diff(p.x, centre_.x), dz = abs_diff(p.z, centre_.z);
  // Candidates lie outside the full area, within the summary area and the
  // summary layers.
  const uint64_t r = view_distance_, s = summary_radius_;
  // Cheap rejections first; they also keep dx and dz small enough for the squares and the key.
  if (dy > kSummaryLayers || dy > summary_vertical_radius_ || dx > s || dz > s) return std::nullopt;
  if (dy <= vertical_view_distance_ && dx * dx + dz * dz <= r * r) return std::nullopt;
  // The candidates are in neighbourhood order: by distance key, then by
  // height difference, then by position.
  const uint64_t key = distance_key(p, centre_);
  const auto before = [&](const ChunkPos& c, int) {
    const uint64_t c_key = distance_key(c, centre_);
    if (c_key != key) return c_key < key;
    const uint64_t c_dy = abs_diff(c.y, centre_.y);
    if (c_dy != dy) return c_dy < dy;
    return c < p;
  };
  // The searched value 0 is a dummy: before compares with the captured p.
  const auto it = std::lower_bound(candidates_.begin(), candidates_.end(), 0, before);
  if (it == candidates_.end() || *it != p) return std::nullopt;
  return static_cast<size_t>(it - candidates_.begin());
}

// Call after the sets have changed, since the bit is worked out from them. It is set when p is in
// flight, held or summarised, and clear when p is untouched. Index 70 is bit 6 of word 1. Stale
// marks are left alone, as rebuild_marks starts over from the sets.
void ChunkView::remark(ChunkPos p) {
  if (!marks_current_) return;
  const std::optional<size_t> i = candidate_index(p);
  if (!i) return;
  const uint64_t bit = uint64_t{1} << (*i % 64);
  if (in_flight_.contains(p) || held_.contains(p) || summaries_.contains(p)) {
    marks_[*i / 64] |= bit;
  } else {
    marks_[*i / 64] &= ~bit;
  }
}

void ChunkView::rebuild_marks() {
  // Rounds up to whole words: 64 candidates take one, 65 take two. Spare bits at the end stay
  // clear.
  marks_.assign((candidates_.size() + 63) / 64, 0);
  marks_current_ = true;
  const auto mark = [&](ChunkPos p) {
    if (const std::optional<size_t> i = candidate_index(p)) marks_[*i / 64] |= uint64_t{1} << (*i % 64);
  };
  for (const ChunkPos& p : in_flight_) mark(p);
  for (const ChunkPos& p : held_) mark(p);
  for (const auto& [p, level] : summaries_) mark(p);
}

// Returns how many candidates from i on certainly wait, without judging them. An unmarked
// candidate past the nearest wanted key has nothing delivered or in flight, which is just when
// candidate_need says Wait. i + limit must not pass the end of the list.
size_t ChunkView::waiting_run(size_t i, size_t limit) {
  if (!nearest_wanted_ || !candidates_shifted_ || limit == 0) return 0;
  // Farther candidates follow nearer ones: past the nearest wanted chunk,
  // everything after i is too.
  if (distance_key(candidates_[i], centre_) <= *nearest_wanted_) return 0;
  if (!marks_current_) rebuild_marks();
  const size_t end = i + limit;
  size_t at = i;
  while (at < end) {
    // With i = 60, limit 10 and the next mark at 67, the first word shifts to zero and at moves to
    // 64; the second has 3 trailing zeros, so at becomes 67 and the run is 7. The zero test must
    // precede ctz, which is undefined for 0.
    const uint64_t word = marks_[at / 64] >> (at % 64);
    if (word != 0) {
      at += static_cast<size_t>(__builtin_ctzll(word));
      break;
    }
    at += 64 - at % 64;
  }
  // The mark found may lie beyond the limit.
  return std::min(at, end) - i;
}

// Gathers what candidate_need reads, so an unchanged snapshot means that earlier judgements still
// hold.
ChunkView::NeedInputs ChunkView::need_inputs() const {
  return NeedInputs{centre_,          held_.changes(), in_flight_.changes(), summaries_changes_, candidates_built_,
                    nearest_wanted_, level_step_,     level_margin_};
}

// Judges at most budget candidates and returns at most n. It first resumes at the earliest
// deferred candidate, then sweeps round the list from the cursor. The sweep also finds level
// changes among candidates behind one that waits.
std::vector<SummaryRequest> ChunkView::summaries_to_request(size_t n) {
  std::vector<SummaryRequest> out;
  if (n == 0 || candidates_.empty()) return out;
  const size_t count = candidates_.size();
  const size_t budget = std::min(count, kJudgeBudget);
  size_t judged = 0;

  // A settled view (every candidate judged since anything changed, none
  // wanting anything) is not judged again: the sweep would only move on.
  const NeedInputs inputs = need_inputs();
  if (quiet_inputs_ != inputs || first_deferred_) {
    quiet_inputs_ = inputs;
    quiet_judged_ = 0;
  }
  // The cursor still advances as a full sweep would: with 100 candidates, a budget of 30 and the
  // cursor at 90, it lands on 20.
  if (quiet_judged_ >= count) {
    candidate_cursor_ = (candidate_cursor_ % count + budget) % count;
    return out;
  }

  // Revisit, nearest first, the candidates that once had to wait.
  if (const std::optional<size_t> start = std::exchange(first_deferred_, std::nullopt)) {
    // start may equal count when the last candidate filled the answer; the loop then does nothing
    // and the sweep begins.
    for (size_t i = *start; i < count; ++i) {
      if (judged == budget) {
        first_deferred_ = i;
        return out;
      }
      ++judged;
      const CandidateNeed need = candidate_need(i);
      if (need.kind == CandidateNeed::Kind::Wait) {
        // Later candidates are no nearer, so those without a delivery would wait too. The next
        // call resumes here.
        first_deferred_ = i;
        break;
      }
      if (need.kind == CandidateNeed::Kind::Send) {
        out.push_back({need.pos, need.level});
        if (out.size() == n) {
          first_deferred_ = i + 1;
          return out;
        }
      }
    }
  }

  // Then sweep on round the list, so level changes anywhere are found soon.
  size_t i = candidate_cursor_ % count;
  for (;;) {
    if (judged == budget) {
      candidate_cursor_ = i;
      return out;
    }
    // The run is cut at the end of the list, where nearer candidates begin again, and at the
    // budget left, so judged cannot pass budget.
    if (const size_t run = waiting_run(i, std::min(budget - judged, count - i)); run > 0) {
#ifndef NDEBUG
      for (size_t k = i; k < i + run; ++k) {
        if (candidate_need(k).kind != CandidateNeed::Kind::Wait)
          panic("a chunk view passed over a summary candidate that does not wait");
      }
#endif
      // Skipped candidates count as judged, so the sweep moves as far as it would by judging them
      // singly.
      judged += run;
      quiet_judged_ = 0;
      if (!first_deferred_) first_deferred_ = i;
      i = (i + run) % count;
      continue;
    }
    ++judged;
    const CandidateNeed need = candidate_need(i);
    const size_t next = (i + 1) % count;
    // Counts judgements in a row that found nothing to do. A wait or a send starts it again, so
    // reaching count means a full quiet round.
    quiet_judged_ = need.kind == CandidateNeed::Kind::Nothing ? quiet_judged_ + 1 : 0;
    if (need.kind == CandidateNeed::Kind::Wait) {
      if (!first_deferred_) first_deferred_ = i;
    } else if (need.kind == CandidateNeed::Kind::Send) {
      out.push_back({need.pos, need.level});
      if (out.size() == n) {
        candidate_cursor_ = next;
        return out;
      }
    }
    i = next;
  }
}

// ---- answers and held-back updates ----

void ChunkView::mark_in_flight(ChunkPos p) {
  in_flight_.insert(p);
  remark(p);
}

// A position is kept whole or as a summary, not both, so the summary goes. remark follows once the
// sets it reads are final.
void ChunkView::chunk_delivered(ChunkPos p, bool sealed) {
  in_flight_.erase(p);
  summaries_.erase(p);
  ++summaries_changes_;
  const bool was_held = !held_.insert(p);
  remark(p);
  if (sealed) {
    sealed_.insert(p);
  } else if (!was_held) {
    // A newly held open chunk can bring hidden positions into sight. A sealed one cannot, and one
    // that was already held adds no new opening.
    release_hidden(p);
  }
}

// The reverse of chunk_delivered: the summary replaces a full chunk held at p.
void ChunkView::summary_delivered(ChunkPos p, uint8_t level) {
  held_.erase(p);
  in_flight_.erase(p);
  summaries_[p] = level;
  ++summaries_changes_;
  remark(p);
}

// Hands over the updates kept while p was in flight, or nothing if there were none. The entry is
// moved out before the erase, which invalidates the iterator.
std::optional<HeldBack> ChunkView::take_held_back(ChunkPos p) {
  auto it = held_back_.find(p);
  if (it == held_back_.end()) return std::nullopt;
  HeldBack entry = std::move(it->second);
  held_back_.erase(it);
  if (entry.state == HeldBack::State::Overflowed) {
    // The client's copy misses changes we no longer have: fetch it again,
    // whole or as a summary.
    held_.erase(p);
    sealed_.erase(p);
    if (summaries_.erase(p) > 0) ++summaries_changes_;
    remark(p);
  }
  return entry;
}

// Leaving in_flight_ lets p be requested again; updates kept for the failed answer are dropped
// with it.
void ChunkView::delivery_failed(ChunkPos p) {
  in_flight_.erase(p);
  remark(p);
  held_back_.erase(p);
}

// Messages are kept in order up to kMaxMessages. One more discards the whole list, since a partial
// one would leave gaps, and from then on the entry absorbs messages without storing them.
void ChunkView::hold_back(ChunkPos p, wire::ServerMessage message) {
  HeldBack& entry = held_back_[p];
  switch (entry.state) {
    case HeldBack::State::Empty:
      entry.state = HeldBack::State::Messages;
      entry.messages.push_back(std::move(message));
      break;
    case HeldBack::State::Messages:
      if (entry.messages.size() < HeldBack::kMaxMessages) {
        entry.messages.push_back(std::move(message));
      } else {
        entry.state = HeldBack::State::Overflowed;
        entry.messages = {};
      }
      break;
    case HeldBack::State::Overflowed:
      break;
  }
}

// True means a copy was kept for p. On false nothing is stored, and the message is still the
// caller's to deal with.
bool ChunkView::hold_if_in_flight(ChunkPos p, const wire::ServerMessage& message) {
  if (!in_flight_.contains(p)) return false;
  hold_back(p, message.clone());
  return true;
}

// The summary describes the old blocks, so it is forgotten and p can be picked as a candidate
// again. A full chunk stays held. The change may also have opened the chunk, so its seal goes too.
bool ChunkView::block_changed(ChunkPos p, const wire::ServerMessage& message) {
  summaries_.erase(p);
  ++summaries_changes_;
  remark(p);
  unseal(p);
  return hold_if_in_flight(p, message);
}

// Unlike block_changed, this leaves the summary and the seal in place.
bool ChunkView::chunk_update(ChunkPos p, const wire::ServerMessage& message) {
  return hold_if_in_flight(p, message);
}

void ChunkView::changes_missed(ChunkPos p) {
  if (in_flight_.contains(p)) {
    // The answer on its way may be older than what was lost: it is written,
    // then forgotten, as a chunk whose held updates overflowed.
    HeldBack& entry = held_back_[p];
    // Set even when no message was held, so that take_held_back forgets p after the answer
    // arrives.
    entry.state = HeldBack::State::Overflowed;
    entry.messages = {};
    return;
  }
  const bool had_summary = summaries_.erase(p) > 0;
  if (had_summary) ++summaries_changes_;
  const bool was_held = held_.erase(p);
  sealed_.erase(p);
  if (had_summary || was_held) remark(p);
}

void ChunkView::all_changes_missed() {
  // Iterates over copies, because changes_missed erases from these sets. A position both in flight
  // and held takes the in-flight branch in both loops.
  for (ChunkPos p : std::vector<ChunkPos>(in_flight_.begin(), in_flight_.end())) changes_missed(p);
  for (ChunkPos p : std::vector<ChunkPos>(held_.begin(), held_.end())) changes_missed(p);
  std::vector<ChunkPos> summarised;
  for (const auto& [p, level] : summaries_) summarised.push_back(p);
  for (ChunkPos p : summarised) changes_missed(p);
}

// Empty for a full chunk as well as for a position with nothing delivered.
std::optional<uint8_t> ChunkView::summary_level(ChunkPos p) const {
  auto it = summaries_.find(p);
  if (it == summaries_.end()) return std::nullopt;
  return it->second;
}

// ---- sight ----

void ChunkView::unseal(ChunkPos p) {
  // Without a seal to remove, sight is unchanged and the hidden set need not be scanned.
  if (sealed_.erase(p)) release_hidden(p);
}

// Drops hidden positions that q may have been blocking, so that wanted judges them again. The box
// test is wider than the actual path: with the centre at the origin, q = (2, 0, 1) releases (4, 0,
// 2) although its walk does not cross q. Releasing too many costs another walk; releasing too few
// would leave visible chunks hidden.
void ChunkView::release_hidden(ChunkPos q) {
  hidden_.erase_if([&](const ChunkPos& h) {
    if (inside_box(q, h, centre_)) return true;
    // A sum of 1 means that the two share a face, matching the face test in wanted.
    return abs_diff(h.x, q.x) + abs_diff(h.y, q.y) + abs_diff(h.z, q.z) == 1;
  });
}

// ---- moving ----

std::vector<ChunkPos> ChunkView::drop_out_of_range() {
  // Collected first and erased afterwards, since erasing during the loops would invalidate their
  // iterators.
  std::vector<ChunkPos> out;
  for (const ChunkPos& p : held_) {
    if (outside_summary_area(p)) out.push_back(p);
  }
  for (const auto& [p, level] : summaries_) {
    if (outside_summary_area(p)) out.push_back(p);
  }
  for (const ChunkPos& p : out) {
    held_.erase(p);
    summaries_.erase(p);
    ++summaries_changes_;
    sealed_.erase(p);
    remark(p);
  }
  // Hidden positions may owe their state to a chunk just dropped, so sight is judged afresh.
  // Sorting comes before unique, which removes adjacent duplicates only.
  if (!out.empty()) {
    hidden_.clear();
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// Returns the positions that fell out of range. centre_ must change first, since the candidates
// and range tests below read it. Hidden positions were judged from the old centre and are cleared.
std::vector<ChunkPos> ChunkView::move_centre(ChunkPos centre) {
  if (centre == centre_) return {};
  centre_ = centre;
  hidden_.clear();
  rebuild_candidates();
  in_flight_.erase_if([&](const ChunkPos& p) { return outside_summary_area(p); });
  // Runs after in_flight_ is trimmed, so updates for requests just dropped go with them.
  std::erase_if(held_back_, [&](const auto& entry) { return !in_flight_.contains(entry.first); });
  return drop_out_of_range();
}

std::vector<ChunkPos> ChunkView::set_view_distance(uint8_t horizontal, uint8_t vertical) {
  if (horizontal == view_distance_ && vertical == vertical_view_distance_) return {};
  view_distance_ = horizontal;
  vertical_view_distance_ = vertical;
  hidden_.clear();
  // Must precede rebuild_candidates, which shifts the offsets made here, and the range tests,
  // which use the new radii.
  derive_radii();
  rebuild_candidates();
  in_flight_.erase_if([&](const ChunkPos& p) { return outside_summary_area(p); });
  return drop_out_of_range();
}

// Returns what was held or summarised in the old domain. The same domain returns early and leaves
// the centre as it was, so a move within a domain goes through move_centre.
std::vector<ChunkPos> ChunkView::change_domain(std::string_view domain, ChunkPos centre) {
  if (domain == domain_) return {};
  domain_ = domain;
  // Part of full_inputs, so a record of a whole view from an earlier visit cannot match this one.
  ++domain_visit_;
  centre_ = centre;
  hidden_.clear();
  // Also marks the candidate bits stale, so the sets cleared below need no remark for each
  // position.
  rebuild_candidates();
  in_flight_.clear();
  held_back_.clear();
  sealed_.clear();
  // Copied before held_ is cleared; the summaries are appended after it.
  std::vector<ChunkPos> out(held_.begin(), held_.end());
  held_.clear();
  for (const auto& [p, level] : summaries_) out.push_back(p);
  summaries_.clear();
  ++summaries_changes_;
  return out;
}

}  // namespace varnok
