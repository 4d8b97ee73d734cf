/*
 * Advances the shared sky clock by one step per call and broadcasts the day fraction on ticks
 * divisible by 20.
 */
#include "server/tick/time_of_day.h"

namespace varnok::tick {

ClockStep next_time_of_day(uint64_t time, uint32_t day_length) {
  if (day_length == 0) return {time, 0.0f};
  // The remainder also pulls in a time beyond the day's end: 5000 with 1200 ticks gives 5001 %
  // 1200 = 201.
  const uint64_t t = (time + 1) % day_length;
  return {t, static_cast<float>(t) / static_cast<float>(day_length)};
}

void advance_time_of_day(SharedState& shared, uint64_t tick) {
  const ClockStep step = next_time_of_day(shared.sky_clock.load(), shared.tables.sky_table.day_length_ticks());
  shared.sky_clock.store(step.time);
  if (tick % 20 == 0) shared.broadcast(wire::ServerMessage::TimeOfDay{step.fraction});
}

}  // namespace varnok::tick
