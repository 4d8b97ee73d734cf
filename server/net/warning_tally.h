// Keeps what a peer can make the server warn about at will from flooding the
// log: each kind of warning is said at once the first time, then at most
// once an interval, each line with how many it stands for. A connection says
// what it counted when the interval has passed and at its end; where the
// peers are addresses, the count waits for the next occurrence.
//
// A key is a kind of warning, optionally followed by a newline and what it
// is about (a network, a player). A peer that can make up subjects at will
// (fresh networks) cannot grow the tally past `remembered` keys: past the
// keys on record, the occurrences of a kind share one counted line an
// interval, whose key is the kind alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok {

class WarningTally {
 public:
  using Clock = std::chrono::steady_clock;

  struct Line {
    std::string key;
    // Occurrences since the last line, this one included.
    uint64_t count = 0;
    // What they added up to (items lost, for one).
    uint64_t amount = 0;
  };

  // At most `remembered` keys are kept: past that, those said longer than an
  // interval ago are forgotten, and if that is not enough, the new key is
  // counted with the others of its kind.
  explicit WarningTally(Clock::duration interval, std::size_t remembered = 256)
      : interval_(interval), remembered_(remembered) {}

  // Counts one occurrence of `key`. A line is due at once for a key not said
  // within the interval.
  std::optional<Line> add(std::string_view key, Clock::time_point now, uint64_t amount = 0);
  // The lines of every key with occurrences counted and its interval passed;
  // with `all`, of every key with occurrences counted.
  std::vector<Line> due(Clock::time_point now, bool all);
  // Nothing waits to be said.
  bool quiet() const { return waiting_ == 0; }

 private:
  struct Tally {
    Clock::time_point said;
    uint64_t count = 0;
    uint64_t amount = 0;
  };
  using Tallies = std::map<std::string, Tally, std::less<>>;
  Line say(Tallies::iterator it, Clock::time_point now);
  std::optional<Line> count(Tallies& tallies, std::string_view key, Clock::time_point now, uint64_t amount);

  Clock::duration interval_;
  std::size_t remembered_;
  Tallies tallies_;
  // The kinds whose keys found no room on record; one a kind of warning.
  Tallies shared_;
  // Keys with occurrences not yet said.
  std::size_t waiting_ = 0;
};

}  // namespace varnok
