#include "client/program/event_queue.h"

#include <algorithm>
#include <cstdint>

namespace varnok::client::program {
namespace {

// What an event changes: a mouse button or a key, or nothing that can be changed twice.
constexpr int64_t kNothing = -1;
int64_t changed_input(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return (int64_t{1} << 40) | event.button.button;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // A held key's repeats are presses of a key already down: they change nothing.
      if (event.key.repeat != 0) return kNothing;
      return static_cast<int64_t>(event.key.keysym.scancode);
    default:
      return kNothing;
  }
}

}  // namespace

std::vector<SDL_Event> FrameEventQueue::take_frame() {
  std::vector<SDL_Event> frame;
  std::vector<int64_t> changed;
  while (!waiting_.empty()) {
    const int64_t input = changed_input(waiting_.front());
    if (input != kNothing) {
      if (std::find(changed.begin(), changed.end(), input) != changed.end()) break;
      changed.push_back(input);
    }
    frame.push_back(waiting_.front());
    waiting_.pop_front();
  }
  return frame;
}

}  // namespace varnok::client::program
