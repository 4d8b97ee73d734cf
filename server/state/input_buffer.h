// A player's movement inputs between the connection task and the tick's body
// step. Clients number each input by the tick it is meant for; the buffer
// keeps those that arrive early, within a window of 64 ticks, and the body
// step consumes them as its ticks come due.
#pragma once

#include <cstdint>
#include <map>

namespace varnok {

// Ticks ahead of the last stepped tick that an input may be numbered for.
inline constexpr uint64_t kInputWindowTicks = 64;
// Ticks an input stays in force without a successor.
inline constexpr uint64_t kInputHoldTicks = 10;

struct InputRecord {
  float walk_x = 0;
  float walk_z = 0;
  uint8_t mode = 0;  // 0, 1 or 2
  uint8_t jump = 0;
  uint8_t fly = 0;
  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

struct InputBuffer {
  std::map<uint64_t, InputRecord> pending;
  // The last tick whose inputs were consumed; sequences at or below it are late.
  uint64_t last_tick = 0;
  // The last tick at which an input was consumed.
  uint64_t last_input_tick = 0;
  InputRecord current{};

  static InputBuffer starting_at(uint64_t tick) {
    InputBuffer b;
    b.last_tick = tick;
    b.last_input_tick = tick;
    return b;
  }

  // Keeps the input unless it is late, too far ahead, or its sequence already
  // has one (the first stays).
  bool offer(uint64_t sequence, const InputRecord& input);

  // Consumes every input due by `tick` and answers the one in force; a player
  // who sent nothing for more than the hold time stands still.
  const InputRecord& take(uint64_t tick);
};

}  // namespace varnok
