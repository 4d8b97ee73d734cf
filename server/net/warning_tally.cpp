#include "server/net/warning_tally.h"

#include <utility>

namespace varnok {

WarningTally::Line WarningTally::say(std::map<std::string, Tally, std::less<>>::iterator it, Clock::time_point now) {
  Line line{it->first, it->second.count, it->second.amount};
  if (it->second.count > 0) --waiting_;
  it->second = Tally{now, 0, 0};
  return line;
}

std::optional<WarningTally::Line> WarningTally::add(std::string_view key, Clock::time_point now, uint64_t amount) {
  auto it = tallies_.find(key);
  if (it == tallies_.end()) {
    if (tallies_.size() >= remembered_) {
      std::erase_if(tallies_, [&](const auto& entry) {
        if (now - entry.second.said < interval_) return false;
        if (entry.second.count > 0) --waiting_;
        return true;
      });
      if (tallies_.size() >= remembered_) {
        tallies_.clear();
        waiting_ = 0;
      }
    }
    it = tallies_.emplace(std::string(key), Tally{}).first;
    it->second.count = 1;
    it->second.amount = amount;
    ++waiting_;
    return say(it, now);
  }
  if (it->second.count == 0) ++waiting_;
  ++it->second.count;
  it->second.amount += amount;
  if (now - it->second.said < interval_) return std::nullopt;
  return say(it, now);
}

std::vector<WarningTally::Line> WarningTally::due(Clock::time_point now, bool all) {
  std::vector<Line> out;
  if (waiting_ == 0) return out;
  for (auto it = tallies_.begin(); it != tallies_.end(); ++it) {
    if (it->second.count == 0) continue;
    if (all || now - it->second.said >= interval_) out.push_back(say(it, now));
  }
  return out;
}

}  // namespace varnok
