/*
 * Wraps `recvmmsg`: the constructor points one message header at each slot of a single byte block,
 * and `receive` lets the system fill them in one call. The per-datagram accessors read what that
 * call left behind, so an index is valid only below the count the last `receive` returned, and the
 * next `receive` overwrites the slots.
 */
#include "core/transport/datagram_batch.h"

#include <sys/uio.h>

#include <cerrno>
#include <vector>

namespace varnok::transport::detail {

// Sized once in the constructor: each header points into `parts` and `senders`, and growing a
// vector would leave those pointers dangling.
struct DatagramBatch::Slots {
  std::vector<mmsghdr> messages;
  std::vector<iovec> parts;
  std::vector<sockaddr_storage> senders;
};

DatagramBatch::DatagramBatch(std::size_t slots, std::size_t slot_size)
    : slots_(slots),
      slot_size_(slot_size),
      // Not value-initialised: pages no datagram reached are never touched.
      bytes_(new std::uint8_t[slots * slot_size]),
      meta_(std::make_unique<Slots>()) {
  meta_->messages.resize(slots);
  meta_->parts.resize(slots);
  meta_->senders.resize(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    meta_->parts[i] = iovec{bytes_.get() + i * slot_size, slot_size};
    msghdr& message = meta_->messages[i].msg_hdr;
    message.msg_name = &meta_->senders[i];
    message.msg_iov = &meta_->parts[i];
    message.msg_iovlen = 1;
  }
}

DatagramBatch::~DatagramBatch() = default;

std::size_t DatagramBatch::receive(int fd) {
  // The system writes each message's length, flags and sender's size.
  for (auto& message : meta_->messages) message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
  for (;;) {
    const int n = ::recvmmsg(fd, meta_->messages.data(), static_cast<unsigned>(slots_), MSG_DONTWAIT, nullptr);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A call interrupted by a signal is repeated; other errors count as no datagrams.
    if (errno != EINTR) return 0;
  }
}

std::span<const std::uint8_t> DatagramBatch::bytes(std::size_t i) const {
  const std::size_t size = meta_->messages[i].msg_len;
  return {bytes_.get() + i * slot_size_, size < slot_size_ ? size : slot_size_};
}

bool DatagramBatch::truncated(std::size_t i) const { return (meta_->messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0; }

const sockaddr* DatagramBatch::sender(std::size_t i) const {
  return reinterpret_cast<const sockaddr*>(&meta_->senders[i]);
}

socklen_t DatagramBatch::sender_size(std::size_t i) const { return meta_->messages[i].msg_hdr.msg_namelen; }

}  // namespace varnok::transport::detail
