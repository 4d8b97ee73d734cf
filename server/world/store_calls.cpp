/*
 * Keeps the first 4096 calls singly and folds later ones into one entry, with a flag that makes a
 * nested `record` or `take` do nothing.
 */
#include "server/world/store_calls.h"

namespace varnok::world {

void StoreCallLog::record(const char* name, std::chrono::steady_clock::time_point start,
                          std::chrono::nanoseconds duration) {
  if (borrowed_) return;
  borrowed_ = true;
  if (calls_.size() < kMaxCalls) {
    calls_.push_back({name, start, duration});
  } else if (!unlisted_) {
    // The first call over the limit gives the shared entry its start; later ones add only their
    // duration.
    unlisted_ = StoreCall{"unlisted", start, duration};
  } else {
    unlisted_->duration += duration;
  }
  borrowed_ = false;
}

std::vector<StoreCall> StoreCallLog::take() {
  if (borrowed_) return {};
  borrowed_ = true;
  std::vector<StoreCall> out = std::move(calls_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  calls_.clear();
  if (unlisted_) out.push_back(*unlisted_);
  unlisted_.reset();
  borrowed_ = false;
  return out;
}

}  // namespace varnok::world
