// The window's input events, handed out a frame at a time so that no frame sees a button or
// a key change twice: a press and its release that arrive together (a touchpad tap, a fast
// click, an input tool, a key chord typed at once) reach the interface and the game in two
// frames instead of cancelling out before either looks.
//
// Since a change waits for the next frame, a flood of input (or a frame that stalls) would
// queue without end, each frame taking a little: the queue is bounded, and what it sheds is
// what matters least, so that no key or button is left held down.
#pragma once

#include <SDL2/SDL_events.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace varnok::client::program {

// Events that may wait. Past it the queue sheds down to half: the oldest motion first, then
// the oldest presses and other input, then the oldest window events, and last the releases of
// a key or button that is released again later. A release that is the last of its key or
// button, the press of a key or button that is still down, and a request to quit, are never
// shed.
inline constexpr std::size_t kMaxWaitingEvents = 1024;

class FrameEventQueue {
 public:
  void push(const SDL_Event& event);
  bool empty() const { return waiting_.empty(); }
  std::size_t size() const { return waiting_.size(); }

  // The events for the next frame, oldest first. The first event that would change a button
  // or key already changed in this frame waits, and so does everything after it, so the order
  // of events is kept.
  std::vector<SDL_Event> take_frame();

 private:
  void shed();

  std::deque<SDL_Event> waiting_;
};

}  // namespace varnok::client::program
