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

// What shedding gives up first: motion, then other input (presses, text, the wheel), then the
// window's own events. Releases and the request to quit are kept.
enum Rank : int { kMotion = 0, kInput = 1, kWindow = 2, kKept = 3 };
constexpr int kRanks = kKept;

Rank rank_of(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
    case SDL_FINGERMOTION:
    case SDL_JOYAXISMOTION:
    case SDL_JOYBALLMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_MULTIGESTURE:
      return kMotion;
    case SDL_MOUSEBUTTONUP:
    case SDL_KEYUP:
    case SDL_QUIT:
      return kKept;
    case SDL_WINDOWEVENT:
    case SDL_SYSWMEVENT:
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
      return kWindow;
    default:
      return kInput;
  }
}

// What a kept event stands for: the key or button it releases, or the request to quit.
int64_t kept_key(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEBUTTONUP:
    case SDL_KEYUP:
      return changed_input(event);
    case SDL_QUIT:
      return int64_t{2} << 40;
    default:
      return kNothing;
  }
}

}  // namespace

void FrameEventQueue::push(const SDL_Event& event) {
  waiting_.push_back(event);
  if (waiting_.size() > kMaxWaitingEvents) shed();
}

void FrameEventQueue::shed() {
  // Down to half in one pass, so a flood costs each event a constant share of the work.
  std::size_t excess = waiting_.size() - kMaxWaitingEvents / 2;
  std::vector<bool> drop(waiting_.size(), false);
  // The press that a key or button is still down from is kept like a release: without it
  // the key would read as up while it is held.
  std::vector<Rank> ranks(waiting_.size());
  std::vector<int64_t> changed_later;
  for (std::size_t i = waiting_.size(); i-- > 0;) {
    const SDL_Event& e = waiting_[i];
    ranks[i] = rank_of(e);
    const int64_t input = changed_input(e);
    if (input == kNothing || std::find(changed_later.begin(), changed_later.end(), input) != changed_later.end()) {
      continue;
    }
    changed_later.push_back(input);
    if (e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN) ranks[i] = kKept;
  }
  std::size_t counts[kRanks] = {};
  for (const Rank r : ranks) {
    if (r != kKept) ++counts[r];
  }
  for (int r = 0; r < kRanks && excess > 0; ++r) {
    std::size_t quota = std::min(excess, counts[r]);
    excess -= quota;
    for (std::size_t i = 0; i < waiting_.size() && quota > 0; ++i) {
      if (ranks[i] == r) {
        drop[i] = true;
        --quota;
      }
    }
  }
  // Only releases are left to shed: of each key or button the last release stays (and of
  // requests to quit the last), oldest dropped first, so whatever was down ends up up.
  if (excess > 0) {
    std::vector<int64_t> later;
    std::vector<std::size_t> superseded;
    for (std::size_t i = waiting_.size(); i-- > 0;) {
      const int64_t input = kept_key(waiting_[i]);
      if (drop[i] || input == kNothing) continue;
      if (std::find(later.begin(), later.end(), input) != later.end()) {
        superseded.push_back(i);
      } else {
        later.push_back(input);
      }
    }
    for (auto it = superseded.rbegin(); it != superseded.rend() && excess > 0; ++it, --excess) drop[*it] = true;
  }
  std::deque<SDL_Event> kept;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (!drop[i]) kept.push_back(waiting_[i]);
  }
  waiting_ = std::move(kept);
}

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
