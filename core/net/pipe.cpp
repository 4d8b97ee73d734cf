/*
 * Provides an in-memory byte pipe with a bounded buffer. Both ends share one PipeState under its
 * mutex and wait on a single condition variable until the other end changes something: readers for
 * bytes or an ending, writers for room or a closed reader. After a clean finish the buffered bytes
 * can still be read, while a failure or a closed reader drops them.
 */
#include "core/net/pipe.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/panic.h"

namespace varnok::net {

namespace detail {
struct PipeState {
  explicit PipeState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> bytes;
  const std::size_t capacity;
  bool finished = false;               // the writer ended the stream cleanly
  std::optional<std::string> failure;  // the writer ended it with a failure
  bool reader_closed = false;
};
}  // namespace detail

Pipe pipe(std::size_t capacity) {
  // With no capacity a writer would wait for room that cannot appear.
  if (capacity == 0) panic("a pipe needs room for at least one byte");
  auto state = std::make_shared<detail::PipeState>(capacity);
  return {std::make_shared<PipeReader>(state), std::make_shared<PipeWriter>(state)};
}

PipeReader::~PipeReader() { close(); }

Result<std::size_t> PipeReader::read_some(std::span<uint8_t> out) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return out.empty() || !s.bytes.empty() || s.finished || s.failure || s.reader_closed; });
  if (s.reader_closed) return Error("the pipe was closed for reading");
  if (s.failure) return Error(*s.failure);
  // Once the pipe is finished and empty this is 0, which callers read as the end of the stream.
  std::size_t n = std::min(out.size(), s.bytes.size());
  std::copy_n(s.bytes.begin(), n, out.begin());
  s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  lock.unlock();
  // Readers and writers share this condition variable, so waking just one could pick a thread that
  // still cannot go on.
  s.changed.notify_all();
  return n;
}

void PipeReader::close() {
  {
    std::lock_guard lock(state_->mutex);
    state_->reader_closed = true;
    state_->bytes.clear();
  }
  state_->changed.notify_all();
}

std::size_t PipeReader::buffered() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes.size();
}

PipeWriter::~PipeWriter() { finish(); }

Result<std::size_t> PipeWriter::write_some(std::span<const uint8_t> bytes) {
  auto& s = *state_;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return bytes.empty() || s.bytes.size() < s.capacity || s.reader_closed; });
  if (s.reader_closed) return Error("the reading end of the pipe is closed");
  if (s.finished || s.failure) return Error("the pipe was already ended for writing");
  // May take only part: with 990 of 1000 bytes held, an offer of 50 takes 10.
  std::size_t n = std::min(bytes.size(), s.capacity - s.bytes.size());
  s.bytes.insert(s.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  lock.unlock();
  s.changed.notify_all();
  return n;
}

void PipeWriter::finish() {
  {
    std::lock_guard lock(state_->mutex);
    // The first ending stands, so the destructor's finish does not hide an earlier failure.
    if (!state_->failure) state_->finished = true;
  }
  state_->changed.notify_all();
}

void PipeWriter::fail(std::string message) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->failure = std::move(message);
    state_->bytes.clear();
  }
  state_->changed.notify_all();
}

}  // namespace varnok::net
