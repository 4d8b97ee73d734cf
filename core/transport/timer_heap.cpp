/*
 * Keeps a binary min-heap in a vector, where the children of slot i are at 2i+1 and 2i+2. Slots
 * are written through place() or followed by a sift that ends in it, so each queued entry knows
 * its index and can be moved or removed without a search.
 */
#include "core/transport/timer_heap.h"

#include <utility>

namespace varnok::transport::detail {

void TimerHeap::set(Entry& entry, std::uint64_t ends) {
  if (!entry.queued()) {
    heap_.push_back(Slot{ends, &entry});
    entry.at = heap_.size() - 1;
    sift_up(entry.at);
    return;
  }
  // An unchanged end needs no sift, as the order still holds.
  const std::uint64_t was = std::exchange(heap_[entry.at].ends, ends);
  if (ends < was) {
    sift_up(entry.at);
  } else if (ends > was) {
    sift_down(entry.at);
  }
}

void TimerHeap::remove(Entry& entry) {
  if (!entry.queued()) return;
  const std::size_t at = entry.at;
  entry.at = kNotQueued;
  const Slot last = heap_.back();
  heap_.pop_back();
  // The entry was itself the last slot, so index `at` is now past the end and there is no gap to
  // fill.
  if (last.entry == &entry) return;
  place(at, last);
  // The entry moved into the gap may belong above or below it.
  sift_up(at);
  // sift_up may have moved the slot, so its current index is read back from the entry.
  sift_down(last.entry->at);
}

TimerHeap::Entry* TimerHeap::pop_due(std::uint64_t now) {
  if (heap_.empty() || heap_.front().ends > now) return nullptr;
  Entry* due = heap_.front().entry;
  remove(*due);
  return due;
}

void TimerHeap::sift_up(std::size_t at) {
  const Slot slot = heap_[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (heap_[parent].ends <= slot.ends) break;
    place(at, heap_[parent]);
    at = parent;
  }
  place(at, slot);
}

void TimerHeap::sift_down(std::size_t at) {
  const Slot slot = heap_[at];
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= size) break;
    // The earlier child must rise, or it would end up below a later sibling.
    if (child + 1 < size && heap_[child + 1].ends < heap_[child].ends) ++child;
    if (heap_[child].ends >= slot.ends) break;
    place(at, heap_[child]);
    at = child;
  }
  place(at, slot);
}

}  // namespace varnok::transport::detail
