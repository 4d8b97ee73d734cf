// What one connection's client holds of the world and what it still wants:
// full chunks in a cylinder around the player, coarser summaries in a wider
// and flatter one, the requests still outstanding, the chunks that block
// sight and the positions they hide, and the updates that must wait for a
// chunk still on its way.
//
// The connection task owns the view and is its only user, so it needs no
// lock; it sends nothing itself and no operation fails. Everything the view
// needs from the shared state (positions, distances, answers, messages)
// comes in as arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos.h"
#include "server/net/chunk_set.h"
#include "core/wire/server_message.h"

namespace varnok {

// Updates kept for a chunk in flight, to be written right after its data.
struct HeldBack {
  enum class State : uint8_t {
    Empty,       // nothing held yet
    Messages,    // `messages`, in arrival order
    Overflowed,  // more arrived than fit; all were dropped
  };
  static constexpr size_t kMaxMessages = 1024;

  State state = State::Empty;
  std::vector<wire::ServerMessage> messages;
};

// The verdict on one summary candidate.
struct CandidateNeed {
  enum class Kind : uint8_t { Nothing, Wait, Send };
  Kind kind = Kind::Nothing;
  ChunkPos pos;       // Send
  uint8_t level = 0;  // Send

  friend bool operator==(const CandidateNeed&, const CandidateNeed&) = default;
};

// A summary to request, and at which level.
struct SummaryRequest {
  ChunkPos pos;
  uint8_t level = 0;
  friend bool operator==(const SummaryRequest&, const SummaryRequest&) = default;
};

class ChunkView {
 public:
  // At most this many candidates are judged per `summaries_to_request`.
  static constexpr size_t kJudgeBudget = 2048;

  ChunkView(std::string domain, ChunkPos centre, uint8_t view_distance, uint8_t vertical_view_distance);

  // Up to n full chunks to request, nearest first (at least one is looked
  // for even when n is 0, so that `nearest_wanted` is always fresh; n = 0
  // returns nothing). Hidden positions come only once nothing else is
  // wanted, nearest first, and never count as `nearest_wanted`.
  std::vector<ChunkPos> chunks_to_request(size_t n);
  // Up to n summaries to request.
  std::vector<SummaryRequest> summaries_to_request(size_t n);
  CandidateNeed candidate_need(size_t index) const;
  // Recomputes the summary candidates around the centre; answers their count.
  size_t rebuild_candidates();

  // Answers that arrived and were written to the client.
  void chunk_delivered(ChunkPos p, bool sealed);
  void summary_delivered(ChunkPos p, uint8_t level);
  // What waited for p, removed. An overflowed entry makes the view forget
  // the chunk so that it is requested again whole.
  std::optional<HeldBack> take_held_back(ChunkPos p);
  // A request that ended without an answer.
  void delivery_failed(ChunkPos p);
  // Keeps `message` until p's answer has been written, or drops it.
  void hold_back(ChunkPos p, wire::ServerMessage message);

  // A block change in the viewed domain for chunk p: the client's summary of
  // p is stale and p may no longer block sight. Answers true when the change
  // was held back because p is in flight (write nothing now), false when the
  // caller writes it at once.
  bool block_changed(ChunkPos p, const wire::ServerMessage& message);
  // A fluid or light update for chunk p. While p is in flight it waits like
  // a block change: the chunk's answer may be an older snapshot, which would
  // otherwise overwrite the newer update on the client. Answers true when held.
  bool chunk_update(ChunkPos p, const wire::ServerMessage& message);
  // Updates for chunk p were lost on their way: whatever the client holds of
  // p (whole, as a summary, or on its way) is stale and is asked for again.
  void changes_missed(ChunkPos p);
  // The same for everything the client holds or awaits.
  void all_changes_missed();

  bool is_in_flight(ChunkPos p) const { return in_flight_.contains(p); }
  // Whether the client holds chunk p whole or has it on its way: fluid and
  // light of any other chunk are of no use to it, as a chunk it asks for
  // later comes with its state at that time.
  bool watches(ChunkPos p) const { return held_.contains(p) || in_flight_.contains(p); }
  void mark_in_flight(ChunkPos p);
  std::optional<uint8_t> summary_level(ChunkPos p) const;
  void unseal(ChunkPos p);
  void release_hidden(ChunkPos q);

  // Each returns the positions the client must unload.
  std::vector<ChunkPos> move_centre(ChunkPos centre);
  std::vector<ChunkPos> set_view_distance(uint8_t horizontal, uint8_t vertical);
  // Names every chunk and summary of the old domain; the client drops them
  // all on its own when told of the new domain.
  std::vector<ChunkPos> change_domain(std::string_view domain, ChunkPos centre);
  std::vector<ChunkPos> drop_out_of_range();

  // Counts the domains entered, the first included. A request remembers the
  // visit it was made in; its answer is written and recorded only while that
  // visit lasts, so terrain asked for in a domain the player has left (even
  // one it has since come back to, whose chunks may have changed meanwhile)
  // never reaches the client. A stale request's answer or failure is ignored
  // altogether: the view already forgot it, and the same position may be in
  // flight again for the current visit.
  uint64_t domain_visit() const { return domain_visit_; }
  bool answer_is_current(uint64_t visit) const { return visit == domain_visit_; }

  const std::string& domain() const { return domain_; }
  ChunkPos centre() const { return centre_; }
  uint8_t view_distance() const { return view_distance_; }
  uint8_t vertical_view_distance() const { return vertical_view_distance_; }
  uint8_t summary_radius() const { return summary_radius_; }
  uint8_t summary_vertical_radius() const { return summary_vertical_radius_; }
  uint32_t level_step() const { return level_step_; }
  uint32_t level_margin() const { return level_margin_; }
  const std::set<ChunkPos>& held() const { return held_.positions(); }
  const std::set<ChunkPos>& in_flight() const { return in_flight_.positions(); }
  const std::map<ChunkPos, uint8_t>& summaries() const { return summaries_; }
  const std::set<ChunkPos>& sealed() const { return sealed_.positions(); }
  const std::set<ChunkPos>& hidden() const { return hidden_.positions(); }
  const std::map<ChunkPos, HeldBack>& held_back() const { return held_back_; }
  const std::vector<ChunkPos>& candidates() const { return candidates_; }
  size_t candidate_cursor() const { return candidate_cursor_; }
  std::optional<size_t> first_deferred() const { return first_deferred_; }
  std::optional<uint64_t> nearest_wanted() const { return nearest_wanted_; }

  // dx² + dz² + (4·max(|dy|, 2) − 8)² from `centre`: layers up to two away
  // cost nothing, each further one weighs four chunks of horizontal distance.
  static uint64_t distance_key(ChunkPos p, ChunkPos centre);
  // The horizontal distance in whole chunks, rounded up, that picks a summary level.
  static uint32_t level_distance(ChunkPos p, ChunkPos centre);

 private:
  void derive_radii();
  // The summary candidates around c, in neighbourhood order.
  std::vector<ChunkPos> summary_candidates_around(ChunkPos c) const;
  bool wanted(ChunkPos p);
  bool sight_reaches_centre(ChunkPos p);
  bool outside_summary_area(ChunkPos p) const;
  bool hold_if_in_flight(ChunkPos p, const wire::ServerMessage& message);
  // Calls `visit` on every position of the full-chunk area in neighbourhood
  // order until it answers false.
  template <typename Visit>
  void for_full_area(Visit visit);

  std::string domain_;
  ChunkPos centre_;
  uint8_t view_distance_ = 0;
  uint8_t vertical_view_distance_ = 0;
  uint8_t summary_radius_ = 0;
  uint8_t summary_vertical_radius_ = 0;
  uint32_t level_step_ = 1;
  uint32_t level_margin_ = 1;
  ChunkSet held_;
  ChunkSet in_flight_;
  std::map<ChunkPos, uint8_t> summaries_;
  ChunkSet sealed_;
  ChunkSet hidden_;
  std::map<ChunkPos, HeldBack> held_back_;
  std::vector<ChunkPos> candidates_;
  size_t candidate_cursor_ = 0;
  std::optional<size_t> first_deferred_;
  std::optional<uint64_t> nearest_wanted_;
  uint64_t domain_visit_ = 1;
  // The full-chunk area and the summary candidates as offsets from the
  // centre, in neighbourhood order. They only change with the distances, so
  // moving the view just shifts them; the full area's list is made when it
  // is first needed, as it is large for wide views.
  std::vector<ChunkPos> full_offsets_;
  bool full_offsets_current_ = false;
  std::vector<ChunkPos> candidate_offsets_;

  // What every candidate's need depends on. A sweep that judged each
  // candidate once and found nothing to do, with these unchanged since,
  // would find nothing again: it then only moves the cursor on.
  struct NeedInputs {
    ChunkPos centre;
    uint64_t held = 0;
    uint64_t in_flight = 0;
    uint64_t summaries = 0;
    uint64_t candidates = 0;
    std::optional<uint64_t> nearest_wanted;
    uint32_t level_step = 0;
    uint32_t level_margin = 0;
    friend bool operator==(const NeedInputs&, const NeedInputs&) = default;
  };
  NeedInputs need_inputs() const;

  // What `chunks_to_request` depends on. A walk that found nothing to
  // request, with these unchanged since, would find nothing again.
  struct FullInputs {
    ChunkPos centre;
    uint8_t view_distance = 0;
    uint8_t vertical_view_distance = 0;
    uint64_t held = 0;
    uint64_t in_flight = 0;
    uint64_t sealed = 0;
    uint64_t hidden = 0;
    uint64_t visit = 0;
    friend bool operator==(const FullInputs&, const FullInputs&) = default;
  };
  FullInputs full_inputs() const;
  // The inputs of the last walk that found nothing; whether it also looked
  // for hidden chunks (a walk asked for none does not).
  std::optional<FullInputs> quiet_full_;
  bool quiet_hidden_checked_ = false;
  uint64_t summaries_changes_ = 0;
  uint64_t candidates_built_ = 0;
  // The inputs when the run of fruitless sweep judgements began, and its length.
  std::optional<NeedInputs> quiet_inputs_;
  size_t quiet_judged_ = 0;

  // One bit per candidate: set when the client holds it whole or as a
  // summary, or has it on its way. Every other candidate farther than the
  // nearest missing full chunk can only wait, so the sweep passes over a run
  // of them at once instead of judging each (while a view fills, that is
  // nearly all of them). Kept while the candidates are the offsets shifted
  // onto the centre; made afresh from the sets when the candidates change.
  std::vector<uint64_t> marks_;
  bool marks_current_ = false;
  bool candidates_shifted_ = false;
  // Where p sits among the candidates, if it is one.
  std::optional<size_t> candidate_index(ChunkPos p) const;
  // Brings p's mark up to date after p joined or left one of the sets.
  void remark(ChunkPos p);
  void rebuild_marks();
  // How many candidates from i on, at most `limit`, can only wait: 0 when
  // the one at i has to be judged.
  size_t waiting_run(size_t i, size_t limit);
};

}  // namespace varnok
