#pragma once

#include <cstdint>
#include <optional>

#include "core/script/ports/records.h"

namespace varnok::script {

class SoundClockPort {
 public:
  virtual ~SoundClockPort() = default;

  // Each answers how many players the request was sent to.
  virtual uint32_t play_sound(const PlaySpec& spec) = 0;
  virtual uint32_t play_loop(const LoopSpec& spec) = 0;
  // The sky clock's ticks divided by the day length; none while the day
  // length is 0.
  virtual std::optional<double> time_of_day() = 0;
  // Whether the clock was set; every player is told.
  virtual bool set_time_of_day(double fraction) = 0;
  virtual uint32_t stop_loop(const StopLoopSpec& spec) = 0;
};

}  // namespace varnok::script
