// The window's input events, handed out a frame at a time so that no frame sees a button or
// a key change twice: a press and its release that arrive together (a touchpad tap, a fast
// click, an input tool, a key chord typed at once) reach the interface and the game in two
// frames instead of cancelling out before either looks.
#pragma once

#include <SDL2/SDL_events.h>

#include <deque>
#include <vector>

namespace varnok::client::program {

class FrameEventQueue {
 public:
  void push(const SDL_Event& event) { waiting_.push_back(event); }
  bool empty() const { return waiting_.empty(); }

  // The events for the next frame, oldest first. The first event that would change a button
  // or key already changed in this frame waits, and so does everything after it, so the order
  // of events is kept.
  std::vector<SDL_Event> take_frame();

 private:
  std::deque<SDL_Event> waiting_;
};

}  // namespace varnok::client::program
