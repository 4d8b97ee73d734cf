/*
 * Files early inputs by sequence and drains those due at each tick, the latest winning; take moves
 * last_tick forward, which in turn decides what offer still accepts.
 */
#include "server/state/input_buffer.h"

namespace varnok {

bool InputBuffer::offer(uint64_t sequence, const InputRecord& input) {
  // Testing for late input first keeps the unsigned subtraction from wrapping.
  if (sequence <= last_tick || sequence - last_tick > kInputWindowTicks) return false;
  return pending.emplace(sequence, input).second;
}

const InputRecord& InputBuffer::take(uint64_t tick) {
  bool consumed = false;
  while (!pending.empty() && pending.begin()->first <= tick) {
    current = pending.begin()->second;
    pending.erase(pending.begin());
    consumed = true;
  }
  last_tick = tick;
  if (consumed) {
    last_input_tick = tick;
  } else if (tick > last_input_tick && tick - last_input_tick > kInputHoldTicks) {
    current = {};
  }
  return current;
}

}  // namespace varnok
