// Datagrams read from a UDP socket many at a time: one system call takes
// whatever waits, up to the batch's number of slots, with each sender's
// address.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace varnok::transport::detail {

class DatagramBatch {
 public:
  // `slots` datagrams of at most `slot_size` bytes each. The slots' memory is
  // taken as it is written: a slot holds what its datagrams have filled.
  DatagramBatch(std::size_t slots, std::size_t slot_size);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Reads, without waiting, as many datagrams as wait (at most `capacity`);
  // how many it read. 0 when none waits or the socket reports an error (the
  // error is then consumed; a later read goes on).
  std::size_t receive(int fd);

  std::size_t capacity() const { return slots_; }
  // Of the last `receive`: the datagram's bytes (those that fit its slot).
  std::span<const std::uint8_t> bytes(std::size_t i) const;
  // The datagram was longer than its slot and lost its tail.
  bool truncated(std::size_t i) const;
  const sockaddr* sender(std::size_t i) const;
  socklen_t sender_size(std::size_t i) const;

 private:
  struct Slots;
  std::size_t slots_;
  std::size_t slot_size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::unique_ptr<Slots> meta_;
};

}  // namespace varnok::transport::detail
