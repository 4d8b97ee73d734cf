// The network thread's side of the QUIC endpoint: ngtcp2 connections on an
// asio UDP socket. Each endpoint has one network thread that owns every
// ngtcp2 connection of the endpoint and runs all of their packet, timer and
// stream work. Other threads meet a connection only through its `Conn`
// record and by posting work to the network thread.
#pragma once

// A standard header before any of asio's: asio reads the library's
// configuration when it is first included, and every file must see the same
// (allocation and release of its operations must agree).
#include <algorithm>
#include <array>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/crypto.h"
#include "core/panic.h"
#include "core/transport/cid_table.h"
#include "core/transport/datagram_batch.h"
#include "core/transport/quic_conn_state.h"
#include "core/transport/timer_heap.h"
#include "core/transport/tls.h"

namespace varnok::transport::detail {

inline constexpr std::string_view kLogTarget = "varnok_server::transport::endpoint";
// Our connection ids are this long; short-header packets are routed by it.
inline constexpr std::size_t kCidLen = 18;
inline constexpr std::size_t kPacketBuffer = 2048;
// Packets written per turn of the network thread before incoming packets get theirs.
inline constexpr std::size_t kPacketsPerTurn = 64;
// Packets to one peer leave in runs of at most this many bytes (a UDP
// datagram's limit with room to spare) and packets, one send each.
inline constexpr std::size_t kSendBatch = 60 * 1024;
inline constexpr std::size_t kSegmentsPerSend = 64;
// What the packets of every connection written in one turn of the network
// thread may fill before they leave together: bytes and sends.
inline constexpr std::size_t kOutgoingBytes = 256 * 1024;
inline constexpr std::size_t kOutgoingSends = 64;
// The grain, in nanoseconds, of the ends of a connection's timer waits.
inline constexpr std::uint64_t kTimerGrain = 1'000'000;
// Datagrams read with one system call, each in a slot that holds the
// largest a UDP socket delivers, and the reads made before other work of the
// network thread gets a turn.
inline constexpr std::size_t kReceiveSlots = 32;
inline constexpr std::size_t kReceiveSlotSize = 65536;
inline constexpr std::size_t kReceiveRounds = 4;
// Passes over the connections that asked for a flush in one turn: those that
// ask while a pass runs are served by the next without another wake.
inline constexpr std::size_t kFlushPasses = 4;

inline ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

inline ngtcp2_duration nanos(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

inline void random_bytes(std::uint8_t* out, std::size_t size) {
  if (!fill_secure_random(std::span<std::uint8_t>(out, size)).ok()) {
    panic("the system's random source failed");
  }
}

inline ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = kCidLen;
  random_bytes(cid.data, kCidLen);
  return cid;
}

static_assert(CidKey::kMaxSize == NGTCP2_MAX_CIDLEN);

inline SocketAddress to_socket_address(const asio::ip::udp::endpoint& endpoint) {
  return SocketAddress::from_sockaddr(endpoint.data()).value_or(SocketAddress{});
}

inline CloseInfo close_info_from(const ngtcp2_connection_close_error& error, bool by_peer) {
  CloseInfo info;
  info.by_peer = by_peer;
  info.code = error.error_code;
  if (error.reason != nullptr) info.reason.assign(reinterpret_cast<const char*>(error.reason), error.reasonlen);
  switch (error.type) {
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION: info.kind = CloseInfo::Kind::Application; break;
    case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE: info.kind = CloseInfo::Kind::IdleTimeout; break;
    default: info.kind = CloseInfo::Kind::Transport; break;
  }
  return info;
}

// An address with its own storage, for building ngtcp2 paths.
struct AddressStorage {
  sockaddr_storage storage{};
  ngtcp2_socklen size = 0;

  static AddressStorage from(const asio::ip::udp::endpoint& endpoint) {
    return from(endpoint.data(), static_cast<std::size_t>(endpoint.size()));
  }
  static AddressStorage from(const sockaddr* addr, std::size_t size) {
    AddressStorage a;
    size = std::min(size, sizeof a.storage);
    std::memcpy(&a.storage, addr, size);
    a.size = static_cast<ngtcp2_socklen>(size);
    return a;
  }
  static AddressStorage from(const ngtcp2_addr& addr) {
    AddressStorage a;
    std::memcpy(&a.storage, addr.addr, std::min<std::size_t>(addr.addrlen, sizeof a.storage));
    a.size = addr.addrlen;
    return a;
  }
  ngtcp2_addr view() const {
    return ngtcp2_addr{reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&storage)), size};
  }
};

// The network thread's side of one connection.
class QuicConn : public std::enable_shared_from_this<QuicConn> {
 public:
  enum class Phase { Handshaking, Established, Closing, Draining, Gone };

  QuicConn(Endpoint& endpoint, std::shared_ptr<Conn> state, std::shared_ptr<const void> tls_owner);
  ~QuicConn();

  // `original_dcid`: the id the client first chose, when it came back with
  // a Retry token (so its address is proven).
  Status start_server(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const ServerTls& tls,
                      const ngtcp2_cid* original_dcid = nullptr);
  Status start_client(const ngtcp2_path& path, const ClientTls& tls, CertificateCheck check);

  void on_datagram(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size);
  void flush();
  // After a flush: whether the peer's flow control holds back bytes that wait.
  void note_flow();
  void close_application(std::uint64_t code, std::string_view reason);
  // Closes with a transport error code, as a refusal is.
  void close_transport(std::uint64_t code);
  void return_credit();
  void open_stream();
  void start_keep_alive();
  // Drops the connection's state at once; users see `info` unless they saw an ending already.
  void remove(const CloseInfo& info);

  Conn& state() { return *state_; }
  const std::shared_ptr<Conn>& shared_state() const { return state_; }
  bool announced() const { return phase_ != Phase::Handshaking; }
  // The server's side: the peer answered a Retry from its address.
  bool proven() const { return proven_; }
  // The server's side: when it was let in, on the server's own clock.
  ngtcp2_tstamp admitted_at = 0;

  // ngtcp2 callbacks.
  int on_stream_open(std::int64_t stream_id);
  int on_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data, std::size_t size);
  int on_acked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t size);
  int on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t code);
  int on_stream_reset(std::int64_t stream_id, std::uint64_t code);
  int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t size);
  int on_retire_cid(const ngtcp2_cid* cid);
  void on_handshake_completed() { handshake_done_ = true; }
  ngtcp2_conn* raw() const { return conn_; }
  // The endpoint's timer found the connection's wait over.
  void on_timer();

 private:
  void on_error(int liberr);
  void close_with(const ngtcp2_connection_close_error& error, const CloseInfo& info);
  void enter_draining(const CloseInfo& info);
  void mark_closed(const CloseInfo& info);
  // Waits for `expiry`, rounded up to the timer grain; UINT64_MAX waits for nothing.
  void arm_timer(ngtcp2_tstamp expiry);
  // ngtcp2's handling of the deadlines passed at `ts`; false when it ended
  // the connection.
  bool handle_expiry(ngtcp2_tstamp ts);
  void start_removal_timer();
  void add_cid(const CidKey& key);
  void prepare_ref();

  Endpoint& endpoint_;
  std::shared_ptr<Conn> state_;
  std::shared_ptr<const void> tls_owner_;  // keeps the credentials alive for the session
  TlsSession tls_;
  SessionRef ref_;
  CertificateCheck check_;
  ngtcp2_conn* conn_ = nullptr;
  AddressStorage local_;
  AddressStorage remote_;
  // The connection's own deadline, among the endpoint's waits.
  TimerHeap::Entry wait_;
  // While a pacing deadline that no wait waits for may be set: the time of
  // the flush that set it, before which it cannot end; 0 when none is.
  ngtcp2_tstamp pacing_from_ = 0;
  // The wait after closing, before the state is dropped.
  asio::steady_timer removal_timer_;
  std::vector<CidKey> cids_;
  Phase phase_ = Phase::Handshaking;
  std::vector<std::uint8_t> close_packet_;
  bool handshake_done_ = false;
  bool ending_reported_ = false;
  bool proven_ = false;
};

// A UDP socket and the connections on it.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // `loop` is the network thread's: the endpoint's own unless client
  // endpoints share a thread.
  explicit Endpoint(TransportOptions opts,
                    std::shared_ptr<asio::io_context> loop = std::make_shared<asio::io_context>())
      : options(opts), loop_(std::move(loop)), io(*loop_) {}
  virtual ~Endpoint();

  // Opens and binds the socket; the error is the operating system's.
  Result<void, std::error_code> open(const asio::ip::udp::endpoint& local);
  // Waits for datagrams and hands each to its connection, until the socket closes.
  void start_receive();
  // Sends one datagram at once, after whatever waits to leave.
  void send(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size);
  // Room for one packet of up to `size` bytes (at most kPacketBuffer) among
  // those waiting to leave; what waits is sent first when it is full.
  std::uint8_t* packet_room(std::size_t size);
  // The packet written into the room is `size` bytes for `to`. Packets wait
  // until the end of the network thread's turn, then every connection's
  // leave together in one system call: runs of equal-sized packets to one
  // peer (the last may be shorter) as one send each, with segmentation
  // offload where the system has it.
  void packet_written(const ngtcp2_addr& to, std::size_t size);
  // Sends every packet that waits.
  void send_pending();
  // From any thread, once until the network thread has taken it: `conn`
  // has bytes to send. The network thread flushes every connection asked
  // for this way in one turn, so that their packets leave together, and
  // only the first request of a turn wakes it.
  void request_flush(std::shared_ptr<Conn> conn);
  ngtcp2_path path_from(const asio::ip::udp::endpoint& remote, AddressStorage& remote_storage) const;

  // The connections' deadlines, ending on kTimerGrain: one system timer
  // waits for the earliest. `ends` UINT64_MAX takes the wait out.
  void set_wait(TimerHeap::Entry& wait, std::uint64_t ends);
  void cancel_wait(TimerHeap::Entry& wait);

  std::optional<SocketAddress> bound_address() const {
    if (local.size == 0) return std::nullopt;
    asio::ip::udp::endpoint endpoint;
    std::memcpy(endpoint.data(), &local.storage, local.size);
    endpoint.resize(local.size);
    return to_socket_address(endpoint);
  }
  // A connection's ids route to it from its first until `remove` takes
  // them out; `conns` keeps it alive meanwhile.
  void register_cid(const CidKey& key, QuicConn& conn) { by_cid.insert(key, &conn); }
  void unregister_cid(const CidKey& key) { by_cid.erase(key); }
  void forget(const std::shared_ptr<QuicConn>& conn) {
    conns.erase(conn);
    on_removed();
  }
  // Drops every connection; for tearing the endpoint down.
  void remove_all(const CloseInfo& info);

  virtual void on_unknown(const std::uint8_t* /*data*/, std::size_t /*size*/, const ngtcp2_path& /*path*/) {}
  // A long-header packet of a QUIC version this side does not speak, `size`
  // bytes in its datagram.
  virtual void on_unsupported_version(const ngtcp2_version_cid& /*packet*/, std::size_t /*size*/,
                                      const ngtcp2_path& /*path*/) {}
  virtual void on_established(QuicConn& /*conn*/) {}
  virtual void on_failed_handshake(QuicConn& /*conn*/, const CloseInfo& /*info*/) {}
  virtual void on_removed() {}

  const TransportOptions options;

 private:
  std::shared_ptr<asio::io_context> loop_;

 public:
  asio::io_context& io;
  asio::ip::udp::socket socket{io};
  AddressStorage local;
  CidTable by_cid;
  std::unordered_set<std::shared_ptr<QuicConn>> conns;
  OwnedThread thread;  // the client's network thread, unless it shares one

 private:
  void receive_waiting();
  void on_datagram(const std::uint8_t* data, std::size_t size, const sockaddr* from, std::size_t from_size);
  void flush_requested();
  // Serves the requests taken off the list; false when none was there.
  bool serve_flush_requests();
  void arm_wait_timer();
  void on_wait_timer();
  // Sends a run packet by packet.
  void send_one_by_one(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size, std::size_t segment);
  // Cleared once the system refuses segmentation offload.
  bool segments_offloaded_ = true;

  // A run of packets to one peer waiting to leave.
  struct Outgoing {
    std::size_t at = 0;       // in outgoing_bytes_
    std::size_t size = 0;
    std::size_t segment = 0;  // the size of every packet but the last
    std::size_t packets = 0;
    bool closed = false;      // a shorter packet ended it
    AddressStorage to;
  };
  std::vector<std::uint8_t> outgoing_bytes_;
  std::size_t outgoing_used_ = 0;
  std::vector<Outgoing> outgoing_;
  bool send_posted_ = false;

  // Connections that asked for a flush, newest first, linked through their
  // records; and whether a turn that serves them is posted or running.
  std::atomic<Conn*> flush_requests_{nullptr};
  std::atomic<bool> flush_turn_{false};
  std::vector<std::shared_ptr<Conn>> flushing_;

  TimerHeap waits_;
  asio::steady_timer wait_timer_{io};
  std::uint64_t wait_timer_ends_ = UINT64_MAX;  // when the armed system wait ends
  std::vector<std::shared_ptr<QuicConn>> due_;

  DatagramBatch received_{kReceiveSlots, kReceiveSlotSize};
};

}  // namespace varnok::transport::detail
