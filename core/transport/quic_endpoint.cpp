// The UDP socket of an endpoint and the routing of datagrams to connections by
// connection id. The client role is in quic_client.cpp.

#include "core/transport/quic_detail.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>

#include <asio/ip/address.hpp>
#include <asio/post.hpp>


namespace varnok::transport {

namespace detail {

// ---------------------------------------------------------------------------
// Endpoint

Endpoint::~Endpoint() {
  // The connections go first: they take their waits out of the heap below.
  by_cid.clear();
  conns.clear();
  // Requests never served hold their records.
  for (Conn* next = flush_requests_.exchange(nullptr); next != nullptr;) {
    Conn* conn = next;
    next = conn->flush_next;
    conn->flush_next = nullptr;
    conn->flush_hold.reset();
  }
}

Result<void, std::error_code> Endpoint::open(const asio::ip::udp::endpoint& at) {
  std::error_code ec;
  socket.open(at.protocol(), ec);
  if (ec) return ec;
  socket.bind(at, ec);
  if (ec) {
    std::error_code ignored;
    socket.close(ignored);
    return ec;
  }
  socket.non_blocking(true, ec);
  if (ec) return ec;
  // Larger socket buffers ride out bursts; the system may grant less.
  std::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
  auto bound = socket.local_endpoint(ec);
  if (ec) return ec;
  local = AddressStorage::from(bound);
  return {};
}

void Endpoint::start_receive() {
  socket.async_wait(asio::socket_base::wait_read, [this](const std::error_code& ec) {
    if (ec == asio::error::operation_aborted || !socket.is_open()) return;
    // Other errors (an ICMP report about an earlier datagram) concern one
    // peer only; the read consumes them.
    receive_waiting();
    // Datagrams left over wake the next wait at once.
    if (socket.is_open()) start_receive();
  });
}

void Endpoint::receive_waiting() {
  for (std::size_t round = 0; round < kReceiveRounds && socket.is_open(); ++round) {
    const std::size_t count = received_.receive(socket.native_handle());
    for (std::size_t i = 0; i < count && socket.is_open(); ++i) {
      // Cannot happen with slots of the largest datagram; a cut datagram
      // would fail its authentication anyway.
      if (received_.truncated(i)) continue;
      auto bytes = received_.bytes(i);
      on_datagram(bytes.data(), bytes.size(), received_.sender(i), received_.sender_size(i));
    }
    if (count < received_.capacity()) break;
  }
}

ngtcp2_path Endpoint::path_from(const asio::ip::udp::endpoint& remote, AddressStorage& remote_storage) const {
  remote_storage = AddressStorage::from(remote);
  return ngtcp2_path{local.view(), remote_storage.view(), nullptr};
}

void Endpoint::on_datagram(const std::uint8_t* data, std::size_t size, const sockaddr* from, std::size_t from_size) {
  ngtcp2_version_cid vc;
  const int decoded = ngtcp2_pkt_decode_version_cid(&vc, data, size, kCidLen);
  if (decoded != 0 && decoded != NGTCP2_ERR_VERSION_NEGOTIATION) return;
  AddressStorage remote = AddressStorage::from(from, from_size);
  ngtcp2_path path{local.view(), remote.view(), nullptr};
  if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
    on_unsupported_version(vc, size, path);
    return;
  }
  if (void* found = by_cid.find(cid_key(vc.dcid, vc.dcidlen))) {
    // The connection holds itself while it works on the datagram.
    static_cast<QuicConn*>(found)->on_datagram(path, data, size);
    return;
  }
  on_unknown(data, size, path);
}

void Endpoint::send(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size) {
  // Nothing overtakes the packets written before.
  send_pending();
  asio::ip::udp::endpoint destination;
  if (to.addrlen > destination.capacity()) return;
  std::memcpy(destination.data(), to.addr, to.addrlen);
  destination.resize(to.addrlen);
  std::error_code ec;
  // A full socket buffer drops the datagram; QUIC sends it again.
  socket.send_to(asio::buffer(data, size), destination, 0, ec);
}

std::uint8_t* Endpoint::packet_room(std::size_t size) {
  if (outgoing_bytes_.empty()) outgoing_bytes_.resize(kOutgoingBytes);
  if (outgoing_bytes_.size() - outgoing_used_ < size || outgoing_.size() == kOutgoingSends) send_pending();
  return outgoing_bytes_.data() + outgoing_used_;
}

void Endpoint::packet_written(const ngtcp2_addr& to, std::size_t size) {
  if (size == 0) return;
  Outgoing* run = outgoing_.empty() ? nullptr : &outgoing_.back();
  // It joins the run before it when that goes to the same peer, is not ended,
  // has room, and its packets are no smaller than this one.
  if (run != nullptr && (run->closed || size > run->segment || run->packets == kSegmentsPerSend ||
                         run->size + size > kSendBatch || to.addrlen != run->to.size ||
                         std::memcmp(to.addr, &run->to.storage, run->to.size) != 0)) {
    run = nullptr;
  }
  if (run == nullptr) {
    if (outgoing_.size() == kOutgoingSends) {
      // Cannot happen after `packet_room`, which makes room for a send too.
      send_pending();
      return;
    }
    run = &outgoing_.emplace_back();
    run->at = outgoing_used_;
    run->segment = size;
    run->to = AddressStorage::from(to);
  }
  run->size += size;
  ++run->packets;
  // A shorter packet ends its run.
  if (size < run->segment) run->closed = true;
  outgoing_used_ += size;
  if (!send_posted_) {
    // After whatever else this turn of the network thread writes.
    send_posted_ = true;
    asio::post(io, [this] { send_pending(); });
  }
}

void Endpoint::send_pending() {
  send_posted_ = false;
  if (outgoing_.empty()) return;
  const int fd = socket.is_open() ? socket.native_handle() : -1;
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(std::uint16_t));
  std::array<mmsghdr, kOutgoingSends> messages{};
  std::array<iovec, kOutgoingSends> parts{};
  alignas(cmsghdr) std::array<std::array<char, kControl>, kOutgoingSends> controls{};
  const std::size_t count = outgoing_.size();
  for (std::size_t i = 0; i < count && fd >= 0; ++i) {
    Outgoing& run = outgoing_[i];
    parts[i] = iovec{outgoing_bytes_.data() + run.at, run.size};
    msghdr& message = messages[i].msg_hdr;
    message.msg_name = &run.to.storage;
    message.msg_namelen = run.to.size;
    message.msg_iov = &parts[i];
    message.msg_iovlen = 1;
#if defined(UDP_SEGMENT)
    if (run.packets > 1 && segments_offloaded_) {
      message.msg_control = controls[i].data();
      message.msg_controllen = controls[i].size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_UDP;
      header->cmsg_type = UDP_SEGMENT;
      header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto size16 = static_cast<std::uint16_t>(run.segment);
      std::memcpy(CMSG_DATA(header), &size16, sizeof size16);
    }
#endif
  }
  for (std::size_t at = 0; at < count && fd >= 0;) {
    Outgoing& run = outgoing_[at];
    if (run.packets > 1 && !segments_offloaded_) {
      send_one_by_one(run.to.view(), outgoing_bytes_.data() + run.at, run.size, run.segment);
      ++at;
      continue;
    }
    // Runs that need no offload (or where the system refused it) go on in
    // the same call; a refused offload is found on the first run that uses it.
    std::size_t end = at + 1;
    while (end < count && (outgoing_[end].packets == 1 || segments_offloaded_)) ++end;
    const int sent = ::sendmmsg(fd, messages.data() + at, static_cast<unsigned>(end - at), 0);
    if (sent > 0) {
      at += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    // A full socket buffer drops the send, as it drops a single datagram; a
    // report about one peer (an ICMP error of an earlier datagram) costs that
    // peer its packets; QUIC sends them again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && run.packets > 1 && segments_offloaded_) {
      // Any other refusal of a run: this system or route cannot segment;
      // runs go packet by packet from now on.
      segments_offloaded_ = false;
      for (std::size_t i = at; i < count; ++i) {
        messages[i].msg_hdr.msg_control = nullptr;
        messages[i].msg_hdr.msg_controllen = 0;
      }
      continue;
    }
    ++at;
  }
  outgoing_.clear();
  outgoing_used_ = 0;
}

void Endpoint::send_one_by_one(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size, std::size_t segment) {
  asio::ip::udp::endpoint destination;
  if (to.addrlen > destination.capacity() || segment == 0) return;
  std::memcpy(destination.data(), to.addr, to.addrlen);
  destination.resize(to.addrlen);
  for (std::size_t at = 0; at < size; at += segment) {
    std::error_code ec;
    socket.send_to(asio::buffer(data + at, std::min(segment, size - at)), destination, 0, ec);
  }
}

void Endpoint::request_flush(std::shared_ptr<Conn> conn) {
  Conn* node = conn.get();
  node->flush_hold = std::move(conn);
  Conn* head = flush_requests_.load(std::memory_order_relaxed);
  do {
    node->flush_next = head;
  } while (!flush_requests_.compare_exchange_weak(head, node, std::memory_order_seq_cst, std::memory_order_relaxed));
  // A turn already posted or running takes this request too.
  if (flush_turn_.exchange(true)) return;
  asio::post(io, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush_requested();
  });
}

void Endpoint::flush_requested() {
  for (std::size_t pass = 0;; ++pass) {
    if (pass == kFlushPasses) {
      // Requests keep coming: incoming packets get their turn first. The
      // turn stays taken, so no request posts one of its own.
      asio::post(io, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush_requested();
      });
      break;
    }
    if (serve_flush_requests()) continue;
    flush_turn_.store(false);
    // A request that came after the list was found empty and before the
    // turn was given up saw the turn taken and posted none.
    if (flush_requests_.load() == nullptr || flush_turn_.exchange(true)) break;
  }
  send_pending();
}

bool Endpoint::serve_flush_requests() {
  Conn* next = flush_requests_.exchange(nullptr);
  if (next == nullptr) return false;
  while (next != nullptr) {
    Conn* conn = next;
    next = conn->flush_next;
    conn->flush_next = nullptr;
    flushing_.push_back(std::move(conn->flush_hold));
  }
  // In the order they asked.
  for (auto at = flushing_.rbegin(); at != flushing_.rend(); ++at) {
    Conn& state = **at;
    {
      std::lock_guard lock(state.m);
      state.flush_posted = false;
    }
    if (auto conn = state.quic.lock()) conn->flush();
  }
  flushing_.clear();
  return true;
}

void Endpoint::set_wait(TimerHeap::Entry& wait, std::uint64_t ends) {
  if (ends == UINT64_MAX) {
    cancel_wait(wait);
    return;
  }
  waits_.set(wait, ends);
  // A system wait that ends no later stays: when it ends early, it finds
  // nothing due and waits again for the earliest.
  if (ends < wait_timer_ends_) arm_wait_timer();
}

void Endpoint::cancel_wait(TimerHeap::Entry& wait) {
  waits_.remove(wait);
  // A system wait with nothing to wait for would keep the network thread
  // running after its last connection.
  if (waits_.empty() && wait_timer_ends_ != UINT64_MAX) {
    wait_timer_ends_ = UINT64_MAX;
    wait_timer_.cancel();
  }
}

void Endpoint::arm_wait_timer() {
  wait_timer_ends_ = waits_.earliest();
  if (wait_timer_ends_ == UINT64_MAX) return;
  wait_timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wait_timer_ends_)));
  wait_timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_wait_timer();
  });
}

void Endpoint::on_wait_timer() {
  wait_timer_ends_ = UINT64_MAX;
  const std::uint64_t now = timestamp();
  // Every wait over now, before any is served: serving one may queue its
  // next wait, which the next turn serves.
  while (TimerHeap::Entry* due = waits_.pop_due(now)) {
    due_.push_back(static_cast<QuicConn*>(due->owner)->shared_from_this());
  }
  for (auto& conn : due_) conn->on_timer();
  due_.clear();
  if (wait_timer_ends_ == UINT64_MAX) arm_wait_timer();
}

void Endpoint::remove_all(const CloseInfo& info) {
  std::vector<std::shared_ptr<QuicConn>> all(conns.begin(), conns.end());
  for (auto& conn : all) conn->remove(info);
  by_cid.clear();
}

}  // namespace detail

}  // namespace varnok::transport
