/*
 * Counts occurrences per key and turns them into log lines at a limited rate. `add` picks the map
 * a key is counted in, the key's own or the one shared by its kind, `count` does the counting, and
 * `say` makes the line and starts the next interval. `due` collects what is left waiting. All of
 * them keep `waiting_` equal to the number of entries, over both maps, whose count is above zero.
 */
#include "server/net/warning_tally.h"

#include <utility>

namespace varnok {

// The line is copied out before the entry is reset; the entry stays on record with `now` as the
// start of its next interval.
WarningTally::Line WarningTally::say(Tallies::iterator it, Clock::time_point now) {
  Line line{it->first, it->second.count, it->second.amount};
  if (it->second.count > 0) --waiting_;
  it->second = Tally{now, 0, 0};
  return line;
}

std::optional<WarningTally::Line> WarningTally::count(Tallies& tallies, std::string_view key, Clock::time_point now,
                                                      uint64_t amount) {
  auto it = tallies.find(key);
  if (it == tallies.end()) {
    it = tallies.emplace(std::string(key), Tally{}).first;
    it->second.count = 1;
    it->second.amount = amount;
    // Counted as waiting only so that `say` can take it off again.
    ++waiting_;
    return say(it, now);
  }
  // `waiting_` counts keys, not occurrences, so it moves only when a count leaves zero.
  if (it->second.count == 0) ++waiting_;
  ++it->second.count;
  it->second.amount += amount;
  if (now - it->second.said < interval_) return std::nullopt;
  return say(it, now);
}

std::optional<WarningTally::Line> WarningTally::add(std::string_view key, Clock::time_point now, uint64_t amount) {
  if (!tallies_.contains(key) && tallies_.size() >= remembered_) {
    std::erase_if(tallies_, [&](const auto& entry) {
      if (now - entry.second.said < interval_) return false;
      // What a forgotten key had not said yet is said with its kind.
      if (entry.second.count > 0) {
        --waiting_;
        // The kind is the key up to its newline, or all of it without one. A kind new here starts
        // its interval now, so what is folded in waits for a later line.
        auto [kind, added] = shared_.try_emplace(entry.first.substr(0, entry.first.find('\n')), Tally{now, 0, 0});
        if (kind->second.count == 0) ++waiting_;
        kind->second.count += entry.second.count;
        kind->second.amount += entry.second.amount;
      }
      return true;
    });
    // Forgetting keys said within the interval would say them again at once.
    if (tallies_.size() >= remembered_) return count(shared_, key.substr(0, key.find('\n')), now, amount);
  }
  return count(tallies_, key, now, amount);
}

std::vector<WarningTally::Line> WarningTally::due(Clock::time_point now, bool all) {
  std::vector<Line> out;
  if (waiting_ == 0) return out;
  for (Tallies* tallies : {&tallies_, &shared_}) {
    for (auto it = tallies->begin(); it != tallies->end(); ++it) {
      if (it->second.count == 0) continue;
      if (all || now - it->second.said >= interval_) out.push_back(say(it, now));
    }
  }
  return out;
}

}  // namespace varnok
