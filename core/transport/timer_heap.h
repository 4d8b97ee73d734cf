// The ends of many waits, earliest first, for one thread that serves them
// all with a single system timer. A wait is an entry its owner keeps; moving
// it earlier or later costs a few swaps, so a connection whose deadline
// moves with every packet never wakes for a deadline that has gone. The heap
// keeps each wait's end beside it, so that its comparisons stay within the
// heap's own memory instead of visiting every owner on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok::transport::detail {

class TimerHeap {
 public:
  static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);

  // One wait. Its owner keeps it where it is while it is queued.
  struct Entry {
    std::size_t at = kNotQueued;  // its place in the heap
    void* owner = nullptr;        // for the server of the waits
    bool queued() const { return at != kNotQueued; }
  };

  // Queues `entry` to end at `ends`, or moves it there.
  void set(Entry& entry, std::uint64_t ends);
  // Takes `entry` out; nothing happens when it is not queued.
  void remove(Entry& entry);

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // When the earliest wait ends; UINT64_MAX when none is queued.
  std::uint64_t earliest() const { return heap_.empty() ? UINT64_MAX : heap_.front().ends; }
  // Takes out and returns the earliest wait if it ends at `now` or before; none otherwise.
  Entry* pop_due(std::uint64_t now);

 private:
  struct Slot {
    std::uint64_t ends;
    Entry* entry;
  };
  void place(std::size_t at, Slot slot) {
    heap_[at] = slot;
    slot.entry->at = at;
  }
  void sift_up(std::size_t at);
  void sift_down(std::size_t at);

  std::vector<Slot> heap_;
};

}  // namespace varnok::transport::detail
