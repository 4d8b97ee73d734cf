// An in-memory byte stream with a bounded buffer: what the writing end writes
// the reading end reads, in order, and a full buffer holds the writer back as a
// transport's flow control would. Serves tests and in-process connections.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/net/stream.h"

namespace varnok::net {

namespace detail {
struct PipeState;
}

class PipeReader final : public ByteReader {
 public:
  explicit PipeReader(std::shared_ptr<detail::PipeState> state) : state_(std::move(state)) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Closes: the writing end's later writes fail.
  ~PipeReader() override;

  Result<std::size_t> read_some(std::span<uint8_t> out) override;
  void close() override;

  // Bytes written and not yet read.
  std::size_t buffered() const;

 private:
  std::shared_ptr<detail::PipeState> state_;
};

class PipeWriter final : public ByteWriter {
 public:
  explicit PipeWriter(std::shared_ptr<detail::PipeState> state) : state_(std::move(state)) {}
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Finishes the stream.
  ~PipeWriter() override;

  // Fails with "the reading end of the pipe is closed" once the reader is gone.
  Result<std::size_t> write_some(std::span<const uint8_t> bytes) override;

  // Ends the stream cleanly: the reader reads what is buffered, then the end.
  void finish();
  // Ends the stream with a failure: the reader's next read gives `message`
  // (buffered bytes are dropped, as a reset stream drops them).
  void fail(std::string message);

 private:
  std::shared_ptr<detail::PipeState> state_;
};

struct Pipe {
  std::shared_ptr<PipeReader> reader;
  std::shared_ptr<PipeWriter> writer;
};

// A pipe holding at most `capacity` (at least 1) unread bytes.
Pipe pipe(std::size_t capacity = 64 * 1024);

}  // namespace varnok::net
