#include "server/tick/arrived.h"

namespace varnok::tick {

ArrivedLight light_arrived(std::span<const ChunkPos> arrived, const std::function<bool(ChunkPos)>& has_light,
                           const std::function<void(ChunkPos)>& light,
                           const std::function<Clock::time_point()>& now) {
  ArrivedLight out;
  const Clock::time_point start = now();
  for (ChunkPos pos : arrived) {
    if (has_light(pos)) continue;
    if (out.lit > 0) {
      const Clock::time_point t = now();
      const Nanos spent = t > start ? Nanos(t - start) : Nanos{0};
      if (spent + spent / static_cast<int64_t>(out.lit) > kArrivedLightBudget) {
        out.deferred.push_back(pos);
        continue;
      }
    }
    light(pos);
    ++out.lit;
  }
  return out;
}

}  // namespace varnok::tick
