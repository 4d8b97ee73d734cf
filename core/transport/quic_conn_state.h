// What the users of one QUIC connection and the network thread that drives
// it share: how it stands, the stream's received bytes and the pieces it
// sends, behind one mutex. The public handles work on this record alone; the
// network thread's side is in quic_detail.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/transport/quic.h"

namespace varnok::transport::detail {

// A writer's bytes are queued in pieces of at most this size.
inline constexpr std::size_t kWritePiece = 64 * 1024;
// Room a new piece is made with, so that the small frames that follow it
// share it instead of each costing a piece of its own.
inline constexpr std::size_t kPieceReserve = 16 * 1024;

class QuicConn;
class Endpoint;

// What the network thread and the connection's users share.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(SocketAddress remote_address, std::weak_ptr<Endpoint> owner, std::uint64_t send_limit)
      : remote(std::move(remote_address)), endpoint(std::move(owner)), send_buffer(std::max<std::uint64_t>(send_limit, 1)) {
    records.fetch_add(1, std::memory_order_relaxed);
  }
  ~Conn() { records.fetch_sub(1, std::memory_order_relaxed); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Records alive in this process (see `connection_records`).
  static inline std::atomic<std::size_t> records{0};

  // Runs `work` on the network thread, if the connection is still there then.
  void post(std::function<void(QuicConn&)> work);
  // The same for the users' requests: credit for bytes read, opening the
  // stream, keep-alives and an application close.
  void post_return_credit();
  void post_open_stream();
  void post_keep_alive();
  void post_close(std::uint64_t code, std::string reason);
  // With `m` held: makes sure the network thread will look at the send queue.
  void request_flush();
  // Without `m` held: wakes the threads that wait on the connection and calls
  // the waker, if one is set.
  void notify();
  // Without `m` held: the same after an acknowledgement; `call_waker` is
  // `wake_on_acknowledgements` as read under the lock.
  void notify_acknowledged(bool call_waker);

  TransportError closed_error() const { return TransportError{TransportError::Kind::Closed, *closed}; }

  const SocketAddress remote;
  const std::weak_ptr<Endpoint> endpoint;
  std::weak_ptr<QuicConn> quic;  // set before the record is shared
  const std::uint64_t send_buffer;

  std::mutex m;
  std::condition_variable cv;
  // Told of every change a user may wait for; called with no lock held.
  std::shared_ptr<const std::function<void()>> waker;
  // Whether acknowledgements call the waker too (blocking waiters always hear
  // of them): a user that waits on them only now and then spares itself a
  // wake for every packet the peer acknowledges.
  bool wake_on_acknowledgements = true;
  bool established = false;
  std::optional<CloseInfo> closed;
  bool certificate_refused = false;

  std::int64_t stream_id = -1;  // written by the network thread only
  bool stream_taken = false;
  std::optional<int> open_failure;

  // Receiving half.
  std::vector<std::uint8_t> received;
  std::size_t read_pos = 0;
  bool peer_finished = false;
  std::optional<std::uint64_t> reset_code;
  std::uint64_t credit = 0;  // bytes read whose flow-control credit is not yet returned
  bool credit_posted = false;

  // Sending half: pieces stay until the peer acknowledges them, because
  // ngtcp2 refers to the bytes instead of copying them.
  // A piece never grows past its reserved capacity, so bytes handed to ngtcp2
  // stay where they are while later bytes are appended behind them.
  std::deque<std::vector<std::uint8_t>> pieces;
  std::uint64_t pieces_offset = 0;  // stream offset of pieces.front()
  // The first piece holding bytes not yet handed to ngtcp2 (pieces.size()
  // when there is none) and its stream offset: the send path starts there
  // instead of walking the unacknowledged backlog for every packet.
  std::size_t unsent_piece = 0;
  std::uint64_t unsent_offset = 0;
  std::uint64_t queued = 0;         // bytes ever queued
  std::uint64_t sent = 0;           // bytes handed to ngtcp2
  std::uint64_t acked = 0;          // bytes the peer acknowledged, from the start without a gap
  bool finish_requested = false;
  bool finish_sent = false;
  // As the last flush found them: whether bytes wait that the peer's flow
  // control lets none of through, and the stream offset it lets us send up to.
  bool flow_blocked = false;
  std::uint64_t flow_limit = 0;
  std::optional<std::uint64_t> stopped_code;
  bool flush_posted = false;
  // While the record waits among its endpoint's flush requests: the next
  // one, and the record itself, kept alive until the network thread takes it.
  Conn* flush_next = nullptr;
  std::shared_ptr<Conn> flush_hold;

  // With `m` held: queues bytes behind the last piece while it has room.
  void queue_bytes(std::span<const std::uint8_t> bytes);
  // With `m` held: `amount` more bytes were handed to ngtcp2.
  void mark_sent(std::uint64_t amount);
  // With `m` held: ngtcp2 refers to none of the pieces any more.
  void drop_pieces();
};

}  // namespace varnok::transport::detail
