// The QUIC endpoint: ngtcp2 connections on an asio UDP socket.
//
// Each endpoint has one network thread that owns every ngtcp2 connection of
// the endpoint and runs all of their packet, timer and stream work. Other
// threads meet a connection only through its `Conn` record (a mutex, a
// condition variable, the stream's byte queues and how the connection ended)
// and by posting work to the network thread.
#include "core/transport/quic.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/crypto.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/transport/tls.h"

namespace varnok::transport {

namespace detail {

namespace {

constexpr std::string_view kLogTarget = "varnok_server::transport::endpoint";
// Our connection ids are this long; short-header packets are routed by it.
constexpr std::size_t kCidLen = 18;
constexpr std::size_t kPacketBuffer = 2048;
// A writer's bytes are queued in pieces of at most this size.
constexpr std::size_t kWritePiece = 64 * 1024;
// Room a new piece is made with, so that the small frames that follow it
// share it instead of each costing a piece of its own.
constexpr std::size_t kPieceReserve = 16 * 1024;
// Packets written per turn of the network thread before incoming packets get theirs.
constexpr std::size_t kPacketsPerTurn = 64;

// ngtcp2 reads no clock of its own. The times passed to it must all come from this one, in
// nanoseconds that never run backwards, or its loss and idle timers would compare unrelated
// numbers.
ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The result is unsigned, so `ms` must not be negative; 250 ms becomes 250,000,000.
ngtcp2_duration nanos(std::chrono::milliseconds ms) {
  return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

// Fills connection ids, reset tokens and ngtcp2's own requests for random bytes. A failure ends in
// `panic`, so callers have no status to check and never go on with unfilled bytes.
void random_bytes(std::uint8_t* out, std::size_t size) {
  if (!fill_secure_random(std::span<std::uint8_t>(out, size)).ok()) {
    panic("the system's random source failed");
  }
}

ngtcp2_cid random_cid() {
  ngtcp2_cid cid{};
  cid.datalen = kCidLen;
  random_bytes(cid.data, kCidLen);
  return cid;
}

std::string cid_key(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

SocketAddress to_socket_address(const asio::ip::udp::endpoint& endpoint) {
  return SocketAddress::from_sockaddr(endpoint.data()).value_or(SocketAddress{});
}

// `error.reason` may point into memory the ngtcp2 connection owns, so the text is copied and the
// result outlives `ngtcp2_conn_del`. Types other than an application or idle close, TLS alerts
// included, are reported as `Transport`.
CloseInfo close_info_from(const ngtcp2_connection_close_error& error, bool by_peer) {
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
    AddressStorage a;
    std::memcpy(&a.storage, endpoint.data(), endpoint.size());
    a.size = static_cast<ngtcp2_socklen>(endpoint.size());
    return a;
  }
  static AddressStorage from(const ngtcp2_addr& addr) {
    AddressStorage a;
    std::memcpy(&a.storage, addr.addr, std::min<std::size_t>(addr.addrlen, sizeof a.storage));
    a.size = addr.addrlen;
    return a;
  }
  // The returned address points into this object, which must stay in place as long as a path built
  // from it is in use.
  ngtcp2_addr view() const {
    return ngtcp2_addr{reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&storage)), size};
  }
};

}  // namespace

class QuicConn;
class Endpoint;

// What the network thread and the connection's users share.
class Conn {
 public:
  // A send limit of 0 is raised to 1: `write_all` waits until fewer than `send_buffer` bytes are
  // unacknowledged, which could never become true with 0.
  Conn(SocketAddress remote_address, std::weak_ptr<Endpoint> owner, std::uint64_t send_limit)
      : remote(std::move(remote_address)), endpoint(std::move(owner)), send_buffer(std::max<std::uint64_t>(send_limit, 1)) {}

  // Runs `work` on the network thread, if the connection is still there then.
  void post(std::function<void(QuicConn&)> work);
  // With `m` held: makes sure the network thread will look at the send queue.
  void request_flush();
  // Without `m` held: wakes the threads that wait on the connection and calls
  // the waker, if one is set.
  void notify();

  // Dereferences `closed`, so it may be called only with `m` held and `closed` set.
  TransportError closed_error() const { return TransportError{TransportError::Kind::Closed, *closed}; }

  const SocketAddress remote;
  // Weak, like `quic` below: the endpoint owns its connections, and a user's handle that outlives
  // them must not keep them alive. Work posted after that is dropped.
  const std::weak_ptr<Endpoint> endpoint;
  std::weak_ptr<QuicConn> quic;  // set before the record is shared
  const std::uint64_t send_buffer;

  // Not recursive, and the ngtcp2 callbacks take it, so `flush` releases it before it lets ngtcp2
  // write a packet.
  std::mutex m;
  std::condition_variable cv;
  // Told of every change a user may wait for; called with no lock held.
  std::shared_ptr<const std::function<void()>> waker;
  bool established = false;
  std::optional<CloseInfo> closed;
  bool certificate_refused = false;

  // Stays -1 until the stream exists; `on_stream_open` sets it when the peer opened the stream,
  // `QuicConn::open_stream` when we did.
  std::int64_t stream_id = -1;  // written by the network thread only
  bool stream_taken = false;
  std::optional<int> open_failure;

  // Receiving half.
  std::vector<std::uint8_t> received;
  // Bytes of `received` before this index are already taken; `take_received` removes them in bulk
  // instead of on each read.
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
  // While bytes are unsent, `sent` lies inside the piece at `unsent_piece`, so `sent -
  // unsent_offset` is the part of that piece already handed over.
  std::uint64_t unsent_offset = 0;
  std::uint64_t queued = 0;         // bytes ever queued
  std::uint64_t sent = 0;           // bytes handed to ngtcp2
  std::uint64_t acked = 0;          // bytes the peer acknowledged, from the start without a gap
  bool finish_requested = false;
  bool finish_sent = false;
  std::optional<std::uint64_t> stopped_code;
  bool flush_posted = false;

  // With `m` held: queues bytes behind the last piece while it has room.
  void queue_bytes(std::span<const std::uint8_t> bytes);
  // With `m` held: `amount` more bytes were handed to ngtcp2.
  void mark_sent(std::uint64_t amount);
  // With `m` held: ngtcp2 refers to none of the pieces any more.
  void drop_pieces();
};

// The network thread's side of one connection.
class QuicConn : public std::enable_shared_from_this<QuicConn> {
 public:
  // Handshaking leads to Established. Either can go to Closing (we ended it and repeat the close
  // packet when asked) or Draining (the peer ended it and we stay silent). Both wait out a timer
  // before Gone; timeouts and some failures go straight to Gone. Reading packets, ngtcp2's timers
  // and stream writes belong to the first two phases only.
  enum class Phase { Handshaking, Established, Closing, Draining, Gone };

  QuicConn(Endpoint& endpoint, std::shared_ptr<Conn> state, std::shared_ptr<const void> tls_owner);
  ~QuicConn();

  Status start_server(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const ServerTls& tls);
  Status start_client(const ngtcp2_path& path, const ClientTls& tls, CertificateCheck check);

  void on_datagram(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size);
  void flush();
  void close_application(std::uint64_t code, std::string_view reason);
  void return_credit();
  void open_stream();
  void start_keep_alive();
  // Drops the connection's state at once; users see `info` unless they saw an ending already.
  void remove(const CloseInfo& info);

  Conn& state() { return *state_; }
  const std::shared_ptr<Conn>& shared_state() const { return state_; }
  bool announced() const { return phase_ != Phase::Handshaking; }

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

 private:
  void on_error(int liberr);
  void close_with(const ngtcp2_connection_close_error& error, const CloseInfo& info);
  void enter_draining(const CloseInfo& info);
  void mark_closed(const CloseInfo& info);
  void arm_timer();
  void on_timer();
  void start_removal_timer();
  void add_cid(const std::string& key);
  void prepare_ref();

  Endpoint& endpoint_;
  std::shared_ptr<Conn> state_;
  std::shared_ptr<const void> tls_owner_;  // keeps the credentials alive for the session
  TlsSession tls_;
  SessionRef ref_;
  CertificateCheck check_;
  // Owned; null before a successful start and again after `remove`. The phase checks in the
  // methods keep a late timer or posted task from using it after `remove`.
  ngtcp2_conn* conn_ = nullptr;
  AddressStorage local_;
  AddressStorage remote_;
  asio::steady_timer timer_;
  std::vector<std::string> cids_;
  Phase phase_ = Phase::Handshaking;
  // The close packet as first sent, kept so that `on_datagram` can repeat it during Closing.
  std::vector<std::uint8_t> close_packet_;
  // Set inside an ngtcp2 callback and acted on by `on_datagram` once `ngtcp2_conn_read_pkt` has
  // returned, so that the server's handler does not run in the middle of ngtcp2's work.
  bool handshake_done_ = false;
  // Keeps a failed handshake from being reported twice: when `close_with` cannot write a packet it
  // calls `remove`, which marks the connection closed again while the phase is still Handshaking.
  bool ending_reported_ = false;
};

// A UDP socket and the connections on it.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  explicit Endpoint(TransportOptions opts) : options(opts) {}
  virtual ~Endpoint() = default;

  // Opens and binds the socket; the error is the operating system's.
  Result<void, std::error_code> open(const asio::ip::udp::endpoint& local);
  void start_receive();
  void send(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size);
  ngtcp2_path path_from(const asio::ip::udp::endpoint& remote, AddressStorage& remote_storage) const;

  // `local.size` stays 0 until `open` has succeeded in full, so an endpoint that is not bound has
  // no address.
  std::optional<SocketAddress> bound_address() const {
    if (local.size == 0) return std::nullopt;
    asio::ip::udp::endpoint endpoint;
    std::memcpy(endpoint.data(), &local.storage, local.size);
    endpoint.resize(local.size);
    return to_socket_address(endpoint);
  }
  void register_cid(const std::string& key, const std::shared_ptr<QuicConn>& conn) { by_cid[key] = conn; }
  void unregister_cid(const std::string& key) { by_cid.erase(key); }
  // The erase may drop the endpoint's last reference, so the caller must hold its own.
  // `on_removed` comes after it, so that the server sees `conns` empty when the last connection
  // leaves.
  void forget(const std::shared_ptr<QuicConn>& conn) {
    conns.erase(conn);
    on_removed();
  }
  // Drops every connection; for tearing the endpoint down.
  void remove_all(const CloseInfo& info);

  virtual void on_unknown(const std::uint8_t* /*data*/, std::size_t /*size*/, const ngtcp2_path& /*path*/) {}
  virtual void on_established(QuicConn& /*conn*/) {}
  virtual void on_failed_handshake(QuicConn& /*conn*/, const CloseInfo& /*info*/) {}
  virtual void on_removed() {}

  const TransportOptions options;
  // Declared before the socket and the connection containers because members are destroyed in
  // reverse order: the socket and each connection's timer must go before the `io_context` they
  // use.
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  AddressStorage local;
  // Several ids can lead to one connection: a server's connection has its own id, the one the
  // client chose and those issued later. `conns` holds each connection once.
  std::unordered_map<std::string, std::shared_ptr<QuicConn>> by_cid;
  std::unordered_set<std::shared_ptr<QuicConn>> conns;
  OwnedThread thread;  // the client's network thread

 private:
  void on_datagram(std::size_t size);
  // One buffer and one `sender_` serve the whole endpoint, which works because the next receive
  // starts only after the current datagram has been handled. The size covers the largest UDP
  // payload.
  std::array<std::uint8_t, 65536> receive_buffer_{};
  asio::ip::udp::endpoint sender_;
};

// ---------------------------------------------------------------------------
// ngtcp2 callbacks

namespace {

// The `user_data` given to ngtcp2 is the `QuicConn` itself. The pointer holds because a `QuicConn`
// deletes its ngtcp2 connection before it goes away.
QuicConn& of(void* user_data) { return *static_cast<QuicConn*>(user_data); }

void cb_rand(std::uint8_t* dest, std::size_t size, const ngtcp2_rand_ctx*) { random_bytes(dest, size); }

int cb_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t size, void* user) {
  return of(user).on_new_cid(cid, token, size);
}
int cb_retire_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) { return of(user).on_retire_cid(cid); }
int cb_handshake_completed(ngtcp2_conn*, void* user) {
  of(user).on_handshake_completed();
  return 0;
}
int cb_stream_open(ngtcp2_conn*, std::int64_t stream_id, void* user) { return of(user).on_stream_open(stream_id); }
// The stream offset is left unused: ngtcp2 delivers a stream's bytes in order and without gaps, so
// `on_stream_data` can simply append them.
int cb_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t, const std::uint8_t* data,
                        std::size_t size, void* user, void*) {
  return of(user).on_stream_data(flags, stream_id, data, size);
}
int cb_acked(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t offset, std::uint64_t size, void* user, void*) {
  return of(user).on_acked(stream_id, offset, size);
}
int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t code, void* user, void*) {
  return of(user).on_stream_close(flags, stream_id, code);
}
int cb_stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t code, void* user, void*) {
  return of(user).on_stream_reset(stream_id, code);
}

// The part both roles share. Encryption, keys and TLS messages go to ngtcp2's crypto helpers,
// which reach the connection through the TLS session's `conn_ref`; ids, the end of the handshake
// and stream events go to the `QuicConn`.
ngtcp2_callbacks common_callbacks() {
  ngtcp2_callbacks cb{};
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_new_cid;
  cb.remove_connection_id = cb_retire_cid;
  cb.handshake_completed = cb_handshake_completed;
  cb.stream_open = cb_stream_open;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked;
  cb.stream_close = cb_stream_close;
  cb.stream_reset = cb_stream_reset;
  return cb;
}

const ngtcp2_callbacks& server_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    ngtcp2_callbacks c = common_callbacks();
    c.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    return c;
  }();
  return cb;
}

const ngtcp2_callbacks& client_callbacks() {
  static const ngtcp2_callbacks cb = [] {
    ngtcp2_callbacks c = common_callbacks();
    c.client_initial = ngtcp2_crypto_client_initial_cb;
    // Lets the client follow a server that first asks it, with a Retry packet, to prove its
    // address.
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    return c;
  }();
  return cb;
}

ngtcp2_settings make_settings(const TransportOptions& options) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  // Must come from the same clock as the later timestamps, since ngtcp2 measures the handshake
  // timeout from it.
  settings.initial_ts = timestamp();
  settings.handshake_timeout = nanos(options.handshake_timeout);
  return settings;
}

// Our side's limits: one bidirectional stream, opened by the client, and a
// receive window that only our reader's progress moves.
ngtcp2_transport_params make_params(const TransportOptions& options, bool server) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = server ? 1 : 0;
  params.initial_max_streams_uni = 0;
  params.initial_max_stream_data_bidi_local = options.receive_window;
  params.initial_max_stream_data_bidi_remote = options.receive_window;
  params.initial_max_stream_data_uni = 0;
  // The connection's window equals the stream's, as one stream has to fill it. With a window of
  // 1,000,000 the peer can have at most that many bytes sent but unread; when a reader takes
  // 300,000, `return_credit` raises both limits by 300,000. This also bounds the unread part of
  // `received`.
  params.initial_max_data = options.receive_window;
  params.max_idle_timeout = nanos(options.idle_timeout);
  return params;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conn

void Conn::post(std::function<void(QuicConn&)> work) {
  // The endpoint can be gone now, or the connection by the time the task runs. The work is then
  // dropped without a report, so a caller that waits for its result must also watch `closed`.
  auto owner = endpoint.lock();
  if (!owner) return;
  // `asio::post` never runs the work inside this call, so callers may hold `m` although the work
  // locks it.
  asio::post(owner->io, [weak = quic, work = std::move(work)] {
    if (auto conn = weak.lock()) work(*conn);
  });
}

void Conn::queue_bytes(std::span<const std::uint8_t> bytes) {
  // Room is measured by capacity, because an insert that reallocates would move bytes ngtcp2 still
  // points at. A first write of 100 bytes reserves 16,384, so small writes that follow join it; a
  // write of 20,000 does not fit behind them and starts a piece of its own.
  if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < bytes.size()) {
    pieces.emplace_back().reserve(std::clamp(bytes.size(), kPieceReserve, kWritePiece));
  }
  auto& back = pieces.back();
  back.insert(back.end(), bytes.begin(), bytes.end());
  queued += bytes.size();
  // Everything before was handed over already: the unsent bytes start in the
  // last piece, which may hold sent bytes in front of them.
  if (unsent_piece == pieces.size()) {
    // With one piece of 100 sent bytes `unsent_piece` is 1. When 50 more bytes join that piece, it
    // goes back to 0 with offset 150 - 150 = 0, and `flush` skips the 100 sent bytes. Had a new
    // piece been made, `unsent_piece` would already name it.
    unsent_piece = pieces.size() - 1;
    unsent_offset = queued - back.size();
  }
}

void Conn::mark_sent(std::uint64_t amount) {
  sent += amount;
  // Steps over pieces handed over in full. With pieces of 100 and 50 bytes and 120 sent,
  // `unsent_piece` becomes 1 and `unsent_offset` 100, so the next `flush` skips 20 bytes of the
  // second piece.
  while (unsent_piece < pieces.size() && unsent_offset + pieces[unsent_piece].size() <= sent) {
    unsent_offset += pieces[unsent_piece].size();
    ++unsent_piece;
  }
}

void Conn::drop_pieces() {
  // Unsent bytes are given up here without counting as sent, so sending must be over: the stream
  // was stopped or delivered, or the connection is Gone. Otherwise `sent` could fall behind
  // `unsent_offset` and break the subtraction in `flush`.
  for (auto& piece : pieces) pieces_offset += piece.size();
  pieces.clear();
  unsent_piece = 0;
  unsent_offset = pieces_offset;
}

void Conn::notify() {
  // Callers change the state under `m` and release it before coming here. The waker is copied out
  // so that it may take `m` itself, and the copy keeps it alive if `set_waker` replaces it
  // meanwhile.
  cv.notify_all();
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(m);
    wake = waker;
  }
  if (wake) (*wake)();
}

void Conn::request_flush() {
  // Many writes share one posted flush. The flag is cleared before `flush` reads the queue, so
  // bytes queued while it runs post another one instead of being left behind.
  if (flush_posted) return;
  flush_posted = true;
  post([](QuicConn& conn) {
    {
      std::lock_guard lock(conn.state().m);
      conn.state().flush_posted = false;
    }
    conn.flush();
  });
}

// ---------------------------------------------------------------------------
// QuicConn

QuicConn::QuicConn(Endpoint& endpoint, std::shared_ptr<Conn> state, std::shared_ptr<const void> tls_owner)
    : endpoint_(endpoint), state_(std::move(state)), tls_owner_(std::move(tls_owner)), timer_(endpoint.io) {}

QuicConn::~QuicConn() {
  // For a connection destroyed without `remove`, which sets the pointer to null.
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

void QuicConn::prepare_ref() {
  // Reads `conn_` at the time of the call, so the reference can go to the TLS session before the
  // ngtcp2 connection exists. It holds this object's address, so a `QuicConn` must not move.
  ref_.conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConn*>(ref->user_data)->conn_; };
  ref_.conn_ref.user_data = this;
}

void QuicConn::add_cid(const std::string& key) {
  // The endpoint routes by the id, and `cids_` lets `remove` unregister whatever is left.
  // `shared_from_this` needs a `shared_ptr` owner, so this cannot run in the constructor.
  cids_.push_back(key);
  endpoint_.register_cid(key, shared_from_this());
}

Status QuicConn::start_server(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const ServerTls& tls) {
  local_ = AddressStorage::from(path.local);
  remote_ = AddressStorage::from(path.remote);
  prepare_ref();
  tls_ = VARNOK_TRY(tls.new_session(&ref_));

  ngtcp2_cid scid = random_cid();
  ngtcp2_settings settings = make_settings(endpoint_.options);
  ngtcp2_transport_params params = make_params(endpoint_.options, true);
  // The client compares this with the id it chose for its first packet, as QUIC requires, and
  // fails the handshake when they differ.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);

  ngtcp2_path own_path{local_.view(), remote_.view(), nullptr};
  if (int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &own_path, hd.version, &server_callbacks(), &settings,
                                      &params, nullptr, this);
      rv != 0) {
    // Cleared so that neither `remove` nor the destructor deletes a connection that was never
    // made.
    conn_ = nullptr;
    return Error(std::string("could not create the connection: ") + ngtcp2_strerror(rv));
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
  // No keep-alive until `start_keep_alive`: a peer that goes quiet before it
  // has logged in is left to the idle timeout.
  add_cid(cid_key(scid.data, scid.datalen));
  // The client keeps using the id it chose until it hears ours.
  add_cid(cid_key(hd.dcid.data, hd.dcid.datalen));
  return {};
}

Status QuicConn::start_client(const ngtcp2_path& path, const ClientTls& tls, CertificateCheck check) {
  local_ = AddressStorage::from(path.local);
  remote_ = AddressStorage::from(path.remote);
  check_ = std::move(check);
  prepare_ref();
  // The session reaches the check through `ref_`, so `check_` has to be in its final place before
  // the session is made.
  ref_.check = &check_;
  tls_ = VARNOK_TRY(tls.new_session(&ref_));

  // The first packets go to a random destination id, which the server then replaces with its own.
  // Only `scid` is registered, because the server's packets carry that one.
  ngtcp2_cid dcid = random_cid();
  ngtcp2_cid scid = random_cid();
  ngtcp2_settings settings = make_settings(endpoint_.options);
  ngtcp2_transport_params params = make_params(endpoint_.options, false);
  ngtcp2_path own_path{local_.view(), remote_.view(), nullptr};
  if (int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &own_path, NGTCP2_PROTO_VER_V1, &client_callbacks(),
                                      &settings, &params, nullptr, this);
      rv != 0) {
    conn_ = nullptr;
    return Error(std::string("could not create the connection: ") + ngtcp2_strerror(rv));
  }
  ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
  ngtcp2_conn_set_keep_alive_timeout(conn_, nanos(endpoint_.options.keep_alive));
  add_cid(cid_key(scid.data, scid.datalen));
  return {};
}

void QuicConn::on_datagram(const ngtcp2_path& path, const std::uint8_t* data, std::size_t size) {
  // Handling the packet can end in `remove`, which erases the endpoint's references; this one
  // keeps the object alive until the method returns.
  auto self = shared_from_this();
  if (phase_ == Phase::Closing) {
    // The peer has not heard our close yet.
    if (!close_packet_.empty()) endpoint_.send(remote_.view(), close_packet_.data(), close_packet_.size());
    return;
  }
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_pkt_info info{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, data, size, timestamp());
  if (rv != 0) {
    on_error(rv);
    // `on_error` may have deleted `conn_`, so nothing below may run after it.
    return;
  }
  // A datagram that completes the handshake but also brings an error does not get here; its
  // connection counts as a failed handshake.
  if (handshake_done_ && phase_ == Phase::Handshaking) {
    phase_ = Phase::Established;
    {
      std::lock_guard lock(state_->m);
      state_->established = true;
    }
    state_->notify();
    endpoint_.on_established(*this);
  }
  flush();
}

void QuicConn::on_error(int liberr) {
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  switch (liberr) {
    // The peer has sent its close. Its code and reason are read from the connection, and nothing
    // is sent back.
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_conn_get_connection_close_error(conn_, &error);
      enter_draining(close_info_from(error, true));
      return;
    }
    // Dropped at once, with no close packet and no closing period.
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      remove(CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_INTERNAL_ERROR, ngtcp2_strerror(liberr)});
      return;
    // Sends the peer the TLS alert's own code, so that it learns why the handshake failed.
    case NGTCP2_ERR_CRYPTO: {
      std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, alert, nullptr, 0);
      break;
    }
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&error, liberr, nullptr, 0);
      break;
  }
  close_with(error, close_info_from(error, false));
}

// Must run before `phase_` changes, since that is how a failed handshake is told apart. The first
// ending wins, so the empty `CloseInfo` the removal timer passes later changes nothing. `closed`
// and `certificate_refused` change under one lock, so `Client::connect` sees them together.
void QuicConn::mark_closed(const CloseInfo& info) {
  {
    std::lock_guard lock(state_->m);
    if (!state_->closed) state_->closed = info;
    state_->certificate_refused = ref_.refused;
  }
  state_->notify();
  if (!ending_reported_ && phase_ == Phase::Handshaking) {
    ending_reported_ = true;
    endpoint_.on_failed_handshake(*this, info);
  }
}

void QuicConn::close_with(const ngtcp2_connection_close_error& error, const CloseInfo& info) {
  mark_closed(info);
  std::array<std::uint8_t, kPacketBuffer> buffer;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t limit = std::min(buffer.size(), ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  ngtcp2_ssize n =
      ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buffer.data(), limit, &error, timestamp());
  // Without a packet there is nothing to repeat, so the closing period is skipped.
  if (n <= 0) {
    remove(info);
    return;
  }
  close_packet_.assign(buffer.begin(), buffer.begin() + n);
  endpoint_.send(ps.path.remote, close_packet_.data(), close_packet_.size());
  // From here on `flush`, `on_timer` and `close_application` do nothing. Starting the removal
  // timer also cancels the wait for ngtcp2's next expiry, as both use `timer_`.
  phase_ = Phase::Closing;
  start_removal_timer();
}

void QuicConn::enter_draining(const CloseInfo& info) {
  mark_closed(info);
  phase_ = Phase::Draining;
  start_removal_timer();
}

void QuicConn::start_removal_timer() {
  // Three probe timeouts: long enough for the peer's stragglers, as QUIC asks.
  ngtcp2_duration wait = 3 * ngtcp2_conn_get_pto(conn_);
  // With a probe timeout of 100 ms the ids stay routed for 300 ms, so that late packets still meet
  // this connection. The weak pointer lets it go away earlier, for instance through `remove_all`.
  timer_.expires_after(std::chrono::nanoseconds(wait));
  timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->remove(CloseInfo{});
  });
}

void QuicConn::remove(const CloseInfo& info) {
  // Ends a second call, such as one from `remove_all` after a failure has already removed the
  // connection.
  if (phase_ == Phase::Gone) return;
  // Unregistering the ids and `forget` drop the endpoint's references; this one keeps the members
  // valid to the end.
  auto self = shared_from_this();
  mark_closed(info);
  phase_ = Phase::Gone;
  timer_.cancel();
  for (const auto& key : cids_) endpoint_.unregister_cid(key);
  cids_.clear();
  if (conn_ != nullptr) {
    // The order matters: ngtcp2 refers to the TLS session and to the bytes in `pieces`, so its
    // connection is deleted before either is released.
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  tls_ = TlsSession();
  {
    std::lock_guard lock(state_->m);
    state_->drop_pieces();
  }
  state_->notify();
  endpoint_.forget(self);
}

void QuicConn::close_application(std::uint64_t code, std::string_view reason) {
  // A connection that is already ending keeps its first reason. One still in its handshake can be
  // closed too and is then also reported as a failed handshake.
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  close_with(error, CloseInfo{CloseInfo::Kind::Application, false, code, std::string(reason)});
}

void QuicConn::arm_timer() {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  // ngtcp2 answers `UINT64_MAX` when nothing is due.
  if (expiry == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  ngtcp2_tstamp now = timestamp();
  // An expiry already past gives a wait of 0 instead of a wrapped unsigned difference. Setting the
  // time cancels the earlier wait, whose handler then leaves with an error.
  timer_.expires_after(std::chrono::nanoseconds(expiry > now ? expiry - now : 0));
  timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void QuicConn::on_timer() {
  // A wait that had already expired when the phase changed can no longer be cancelled, so its
  // handler may still arrive here.
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  int rv = ngtcp2_conn_handle_expiry(conn_, timestamp());
  // Both timeouts remove the connection without a close packet.
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    remove(CloseInfo{CloseInfo::Kind::IdleTimeout, false, 0, {}});
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    remove(CloseInfo{CloseInfo::Kind::HandshakeTimeout, false, 0, {}});
    return;
  }
  if (rv != 0) {
    on_error(rv);
    return;
  }
  // An expiry may call for lost data, probes or acknowledgements to be sent. `flush` writes them
  // and arms the timer again.
  flush();
}

// Writes packets until ngtcp2 has nothing it may send or this turn's share is used up. Each round
// offers the unsent stream bytes under the lock, lets ngtcp2 build one packet without it, and then
// records how many bytes were accepted.
void QuicConn::flush() {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  auto self = shared_from_this();
  std::array<std::uint8_t, kPacketBuffer> buffer;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = timestamp();
  std::size_t limit = std::min(buffer.size(), ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  // The send quantum limits one burst: 14,400 bytes with packets of 1,200 give 12 packets. A
  // quantum below one packet still allows 1, and `kPacketsPerTurn` cuts larger results to 64.
  std::size_t packets = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / limit);
  packets = std::min(packets, kPacketsPerTurn);
  bool stream_blocked = false;
  bool more = false;

  for (std::size_t written = 0;;) {
    std::array<ngtcp2_vec, 16> vecs;
    std::size_t count = 0;
    std::uint64_t offered = 0;
    bool fin = false;
    std::int64_t stream_id = -1;
    // After a refusal the loop goes on without the stream, with `stream_id` -1, because
    // acknowledgements and other control frames may still have to go out.
    if (!stream_blocked) {
      std::lock_guard lock(state_->m);
      Conn& s = *state_;
      if (s.stream_id >= 0 && !s.stopped_code) {
        // Only the first unsent piece may have been handed over in part.
        std::size_t skip = static_cast<std::size_t>(s.sent - s.unsent_offset);
        // Up to 16 pieces are offered per round. The lock can be released while ngtcp2 reads them:
        // only the network thread removes pieces while it runs, and users append within reserved
        // capacity or add pieces behind, which leaves the offered bytes in place.
        for (std::size_t i = s.unsent_piece; i < s.pieces.size() && count < vecs.size(); ++i, skip = 0) {
          auto& piece = s.pieces[i];
          vecs[count++] = ngtcp2_vec{piece.data() + skip, piece.size() - skip};
          offered += piece.size() - skip;
        }
        // FIN may go only with the last queued bytes. With 20 unsent pieces the first 16 are
        // offered, `sent + offered` falls short of `queued`, and FIN waits for a later round. With
        // nothing unsent it is offered without bytes.
        fin = s.finish_requested && !s.finish_sent && s.sent + offered == s.queued;
        if (count > 0 || fin) stream_id = s.stream_id;
      }
    }
    // Stays -1 when the packet took nothing from the stream, unlike 0, which can be a FIN accepted
    // without bytes.
    ngtcp2_ssize accepted = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buffer.data(), limit, &accepted,
                                               fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE,
                                               stream_id, count > 0 ? vecs.data() : nullptr, count, ts);
    if (n < 0) {
      // Flow control holds back the stream, not the other frames. The packet that brings more
      // credit leads to a new `flush` through `on_datagram`.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream_blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        {
          std::lock_guard lock(state_->m);
          // Writers waiting for room are released this way, as acknowledgements may never come. A
          // code that is already known is kept.
          if (!state_->stopped_code) state_->stopped_code = 0;
        }
        state_->notify();
        stream_blocked = true;
        continue;
      }
      on_error(static_cast<int>(n));
      // The connection may be deleted by now, so the calls after the loop must not run.
      return;
    }
    if (stream_id >= 0 && accepted >= 0) {
      std::lock_guard lock(state_->m);
      state_->mark_sent(static_cast<std::uint64_t>(accepted));
      // ngtcp2 may take fewer bytes than offered and then leaves FIN out, so it counts as sent
      // only when all of them were accepted.
      if (fin && static_cast<std::uint64_t>(accepted) == offered) state_->finish_sent = true;
    }
    // Nothing to send, or congestion control forbids it for now; the timer or the next packet
    // resumes the work.
    if (n == 0) break;
    endpoint_.send(ps.path.remote, buffer.data(), static_cast<std::size_t>(n));
    if (++written >= packets) {
      more = true;
      break;
    }
  }
  // Tells ngtcp2 when this burst left, for its pacing. The timer is armed afterwards because
  // pacing can change the next expiry.
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  arm_timer();
  if (more) {
    // Give incoming packets a turn, then carry on.
    asio::post(endpoint_.io, [weak = weak_from_this()] {
      if (auto conn = weak.lock()) conn->flush();
    });
  }
}

void QuicConn::return_credit() {
  std::uint64_t amount;
  std::int64_t stream_id;
  {
    std::lock_guard lock(state_->m);
    // The amount is taken and the flag cleared under one lock, so a later read posts a new return.
    // Credit that arrives here after the connection has ended is dropped.
    amount = std::exchange(state_->credit, 0);
    state_->credit_posted = false;
    stream_id = state_->stream_id;
  }
  if (phase_ != Phase::Established || stream_id < 0 || amount == 0) return;
  // The stream and the connection are limited separately. Both limits must grow, or the peer would
  // stall at the one left behind; `flush` then sends the new limits.
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, amount);
  ngtcp2_conn_extend_max_offset(conn_, amount);
  flush();
}

void QuicConn::open_stream() {
  std::int64_t stream_id = -1;
  // Outside Established a failure is recorded, because `Connection::open_stream` is waiting for a
  // result. ngtcp2 also refuses when the peer has granted no stream.
  int rv = phase_ == Phase::Established ? ngtcp2_conn_open_bidi_stream(conn_, &stream_id, nullptr)
                                        : NGTCP2_ERR_INVALID_STATE;
  {
    std::lock_guard lock(state_->m);
    if (rv == 0) {
      state_->stream_id = stream_id;
    } else {
      state_->open_failure = rv;
    }
  }
  state_->notify();
}

void QuicConn::start_keep_alive() {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_conn_set_keep_alive_timeout(conn_, nanos(endpoint_.options.keep_alive));
  // A keep-alive can bring the next expiry forward, so the timer is set again.
  arm_timer();
}

int QuicConn::on_stream_open(std::int64_t stream_id) {
  bool first = false;
  {
    std::lock_guard lock(state_->m);
    // The first bidirectional stream becomes the connection's stream, and a waiting
    // `accept_stream` wakes on its id.
    if (state_->stream_id < 0 && ngtcp2_is_bidi_stream(stream_id)) {
      state_->stream_id = stream_id;
      first = true;
    }
  }
  if (first) {
    state_->notify();
  } else {
    // The protocol has one stream; the peer's limits allow no other.
    ngtcp2_conn_shutdown_stream(conn_, stream_id, 0);
  }
  return 0;
}

int QuicConn::on_stream_data(std::uint32_t flags, std::int64_t stream_id, const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard lock(state_->m);
    if (stream_id != state_->stream_id) {
      // Bytes of a stream we never read still use connection credit.
      ngtcp2_conn_extend_max_offset(conn_, size);
      return 0;
    }
    // No credit is returned here. It goes back only when a reader takes the bytes, which is how a
    // slow reader holds the peer back.
    state_->received.insert(state_->received.end(), data, data + size);
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) state_->peer_finished = true;
  }
  state_->notify();
  return 0;
}

int QuicConn::on_acked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t size) {
  {
    std::lock_guard lock(state_->m);
    Conn& s = *state_;
    if (stream_id != s.stream_id) return 0;
    s.acked = std::max(s.acked, offset + size);
    // With pieces of 100 and 50 bytes and 120 acknowledged, the first is freed and `pieces_offset`
    // becomes 100; the second waits for 150. The index drops with each pop so that it keeps naming
    // the same piece, and a piece with unsent bytes is never freed here.
    while (!s.pieces.empty() && s.unsent_piece > 0 && s.pieces_offset + s.pieces.front().size() <= s.acked) {
      s.pieces_offset += s.pieces.front().size();
      s.pieces.pop_front();
      --s.unsent_piece;
    }
  }
  state_->notify();
  return 0;
}

int QuicConn::on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t code) {
  {
    std::lock_guard lock(state_->m);
    Conn& s = *state_;
    if (stream_id != s.stream_id) return 0;
    // A close that carries no application code counts as code 0.
    std::uint64_t reason = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 ? code : 0;
    // A close before the peer's FIN ends the reader like a reset; otherwise `read_some` would wait
    // for bytes that cannot come.
    if (!s.peer_finished && !s.reset_code) s.reset_code = reason;
    // Once FIN is sent and the bytes are acknowledged, the close is a normal end and leaves no
    // stop code for the writer to report.
    bool delivered = s.finish_sent && s.acked >= s.queued;
    // The peer's code replaces the placeholder a refused write left.
    if (!delivered) s.stopped_code = reason;
    // ngtcp2 no longer refers to the bytes.
    s.drop_pieces();
  }
  state_->notify();
  return 0;
}

int QuicConn::on_stream_reset(std::int64_t stream_id, std::uint64_t code) {
  {
    std::lock_guard lock(state_->m);
    if (stream_id != state_->stream_id) return 0;
    // Only the receiving half ends. Bytes already in `received` are still read first, and writing
    // goes on.
    if (!state_->reset_code) state_->reset_code = code;
  }
  state_->notify();
  return 0;
}

int QuicConn::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t size) {
  cid->datalen = size;
  random_bytes(cid->data, size);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  // Registered at once, since the peer may use the id in any later packet; until then such a
  // packet would go to `on_unknown`.
  add_cid(cid_key(cid->data, cid->datalen));
  return 0;
}

int QuicConn::on_retire_cid(const ngtcp2_cid* cid) {
  std::string key = cid_key(cid->data, cid->datalen);
  endpoint_.unregister_cid(key);
  std::erase(cids_, key);
  return 0;
}

// ---------------------------------------------------------------------------
// Endpoint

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
  // `send` runs on the network thread, which must not wait for room in the socket's buffer.
  socket.non_blocking(true, ec);
  if (ec) return ec;
  // Larger socket buffers ride out bursts; the system may grant less.
  std::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
  auto bound = socket.local_endpoint(ec);
  if (ec) return ec;
  // Set last, from the bound socket: when port 0 was asked for, only the socket knows the port the
  // system chose.
  local = AddressStorage::from(bound);
  return {};
}

void Endpoint::start_receive() {
  socket.async_receive_from(asio::buffer(receive_buffer_), sender_, [this](const std::error_code& ec, std::size_t n) {
    if (ec == asio::error::operation_aborted || !socket.is_open()) return;
    // Other errors (an ICMP report about an earlier datagram) concern one peer only.
    if (!ec) on_datagram(n);
    // Handling the datagram may have closed the socket. Then no new receive is started, which lets
    // `io.run` come to an end.
    if (socket.is_open()) start_receive();
  });
}

ngtcp2_path Endpoint::path_from(const asio::ip::udp::endpoint& remote, AddressStorage& remote_storage) const {
  // The path points into `remote_storage`, so the caller's storage must live as long as the path.
  remote_storage = AddressStorage::from(remote);
  return ngtcp2_path{local.view(), remote_storage.view(), nullptr};
}

void Endpoint::on_datagram(std::size_t size) {
  const std::uint8_t* data = receive_buffer_.data();
  ngtcp2_version_cid vc;
  // Short headers do not carry the id's length, so `kCidLen` tells the decoder how much to read. A
  // packet that does not decode is dropped.
  if (ngtcp2_pkt_decode_version_cid(&vc, data, size, kCidLen) != 0) return;
  AddressStorage remote;
  ngtcp2_path path = path_from(sender_, remote);
  auto found = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
  if (found != by_cid.end()) {
    // A copy, because handling the datagram can erase the map entry.
    auto conn = found->second;
    conn->on_datagram(path, data, size);
    return;
  }
  on_unknown(data, size, path);
}

void Endpoint::send(const ngtcp2_addr& to, const std::uint8_t* data, std::size_t size) {
  asio::ip::udp::endpoint destination;
  if (to.addrlen > destination.capacity()) return;
  std::memcpy(destination.data(), to.addr, to.addrlen);
  destination.resize(to.addrlen);
  std::error_code ec;
  // A full socket buffer drops the datagram; QUIC sends it again.
  socket.send_to(asio::buffer(data, size), destination, 0, ec);
}

void Endpoint::remove_all(const CloseInfo& info) {
  // A copy, because `remove` erases from `conns` while the loop runs.
  std::vector<std::shared_ptr<QuicConn>> all(conns.begin(), conns.end());
  for (auto& conn : all) conn->remove(info);
  by_cid.clear();
}

// ---------------------------------------------------------------------------
// Server

class ServerCore : public Endpoint {
 public:
  ServerCore(TransportOptions options, std::shared_ptr<ServerTls> tls, ConnectionHandler handler,
             std::function<bool()> stopping)
      : Endpoint(options), tls_(std::move(tls)), handler_(std::move(handler)), stopping_(std::move(stopping)) {}

  void run();
  void begin_close(std::uint64_t code, std::string reason);
  void finish_unstarted();

  // Guards the two flags: both false before `run`, `running` inside it, `finished` once it has
  // returned. `run` refuses to start in the last two states.
  std::mutex run_mutex;
  std::condition_variable run_cv;
  bool running = false;
  bool finished = false;

 private:
  void on_unknown(const std::uint8_t* data, std::size_t size, const ngtcp2_path& path) override;
  void on_established(QuicConn& conn) override;
  void on_failed_handshake(QuicConn& conn, const CloseInfo& info) override;
  void on_removed() override { close_socket_when_drained(); }
  void refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path);
  void close_socket_when_drained();

  std::shared_ptr<ServerTls> tls_;
  ConnectionHandler handler_;
  std::function<bool()> stopping_;
  bool closing_ = false;
};

void ServerCore::on_unknown(const std::uint8_t* data, std::size_t size, const ngtcp2_path& path) {
  ngtcp2_pkt_hd hd;
  // Only a client's packet that can open a connection gets past this; strays of forgotten
  // connections are dropped.
  if (ngtcp2_accept(&hd, data, size) != 0) return;
  if (closing_) {
    refuse(hd, path);
    return;
  }
  // `stopping_` is asked only here, so it takes effect when the next client tries to connect. The
  // refusal goes out first because `begin_close` closes the socket at once when no connection is
  // left.
  if (stopping_ && stopping_()) {
    refuse(hd, path);
    begin_close(kShutdownCode, std::string(kShutdownReason));
    return;
  }
  asio::ip::udp::endpoint remote;
  std::memcpy(remote.data(), path.remote.addr, path.remote.addrlen);
  remote.resize(path.remote.addrlen);
  auto state = std::make_shared<Conn>(to_socket_address(remote), weak_from_this(), options.send_buffer);
  auto conn = std::make_shared<QuicConn>(*this, state, tls_);
  state->quic = conn;
  // Inserted before the start, so that a failed start can go through `remove`, which reports it
  // and erases the entry again.
  conns.insert(conn);
  if (auto started = conn->start_server(hd, path, *tls_); !started.ok()) {
    conn->remove(CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_INTERNAL_ERROR, started.error().message()});
    return;
  }
  // The packet has so far only been inspected; this feeds it to the new connection, which begins
  // the handshake.
  conn->on_datagram(path, data, size);
}

// Turned away before any handshake state exists: one Initial packet with
// CONNECTION_REFUSED.
void ServerCore::refuse(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path) {
  std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer;
  // The ids change places: the client's source id is the destination of our answer.
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buffer.data(), buffer.size(), hd.version, &hd.scid, &hd.dcid,
                                                        NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) send(path.remote, buffer.data(), static_cast<std::size_t>(n));
}

// Runs on the network thread. A handler that waits here for stream data or for an ending would
// wait for its own thread; such work belongs on another one.
void ServerCore::on_established(QuicConn& conn) { handler_(Connection(conn.shared_state())); }

void ServerCore::on_failed_handshake(QuicConn& conn, const CloseInfo& info) {
  log::debug(kLogTarget, "handshake failed: " + info.to_string(), {{"remote", conn.state().remote.to_string()}});
}

void ServerCore::begin_close(std::uint64_t code, std::string reason) {
  if (closing_) return;
  // Set before the loop: closing can remove a connection at once, and the last removal must then
  // close the socket. Later calls return early, so the first code and reason stand.
  closing_ = true;
  std::vector<std::shared_ptr<QuicConn>> all(conns.begin(), conns.end());
  for (auto& conn : all) conn->close_application(code, reason);
  // For a server without connections, where no removal will follow.
  close_socket_when_drained();
}

void ServerCore::close_socket_when_drained() {
  // Closing the socket aborts the pending receive. With the connections' timers gone too, `io.run`
  // has no work left and returns, which is how `run` ends.
  if (!closing_ || !conns.empty()) return;
  std::error_code ignored;
  socket.close(ignored);
}

void ServerCore::run() {
  auto bound = bound_address();
  log::info(kLogTarget, "listening for QUIC connections",
            {{"addr", bound ? "Some(" + bound->to_string() + ")" : std::string("None")}});
  start_receive();
  io.run();
  remove_all(CloseInfo{});
}

// Without `run` the posted `begin_close` is never carried out, so the destructor tears down on its
// own thread instead.
void ServerCore::finish_unstarted() {
  remove_all(CloseInfo{});
  std::error_code ignored;
  socket.close(ignored);
}

// ---------------------------------------------------------------------------
// Public handles

namespace {
Conn& live(const std::shared_ptr<Conn>& conn, const char* what) {
  // Using an empty handle is a programming error, so it panics instead of returning a
  // `TransportError`.
  if (!conn) panic(std::string("an empty ") + what + " was used");
  return *conn;
}
}  // namespace

}  // namespace detail

using detail::Conn;
using detail::QuicConn;

namespace detail {
namespace {

bool readable(const Conn& c) { return c.read_pos < c.received.size() || c.peer_finished || c.reset_code || c.closed; }

// With `c.m` held and the stream readable: takes what has arrived, or the end.
Result<std::size_t, TransportError> take_received(Conn& c, std::span<std::uint8_t> buffer) {
  // Buffered bytes come first, then the peer's finish, then a reset, then the connection's end, so
  // data that arrived before an ending can still be read.
  if (c.read_pos < c.received.size()) {
    std::size_t n = std::min(buffer.size(), c.received.size() - c.read_pos);
    std::memcpy(buffer.data(), c.received.data() + c.read_pos, n);
    c.read_pos += n;
    if (c.read_pos == c.received.size()) {
      c.received.clear();
      c.read_pos = 0;
    } else if (c.read_pos >= detail::kWritePiece && c.read_pos * 2 >= c.received.size()) {
      // With 200,000 bytes buffered and 65,536 read nothing moves yet; once 100,000 are read, the
      // other 100,000 shift to the front. No more bytes are moved than were read, so small reads
      // of a long backlog stay cheap.
      c.received.erase(c.received.begin(), c.received.begin() + static_cast<std::ptrdiff_t>(c.read_pos));
      c.read_pos = 0;
    }
    // The peer may send as much again once we have taken these bytes.
    c.credit += n;
    // Reads made before the network thread gets to the task add to the same return.
    if (!c.credit_posted) {
      c.credit_posted = true;
      c.post([](QuicConn& q) { q.return_credit(); });
    }
    return n;
  }
  if (c.peer_finished) return std::size_t{0};
  if (c.reset_code) return TransportError{TransportError::Kind::StreamReset, {}, *c.reset_code};
  return c.closed_error();
}

// With `c.m` held: an error when no more bytes may be written.
std::optional<TransportError> write_refused(const Conn& c) {
  // When several hold, the peer's stop code wins over the connection's end, and both win over our
  // own finish.
  if (c.stopped_code) return TransportError{TransportError::Kind::StreamStopped, {}, *c.stopped_code};
  if (c.closed) return c.closed_error();
  if (c.finish_requested) return TransportError{TransportError::Kind::StreamFinished};
  return std::nullopt;
}

bool all_acknowledged(const Conn& c) {
  // True also when waiting is pointless because the connection or the stream has ended, so it does
  // not prove delivery by itself. After `finish`, the FIN must have been handed to ngtcp2 as well.
  return c.closed || c.stopped_code || (c.acked >= c.queued && (!c.finish_requested || c.finish_sent));
}

}  // namespace
}  // namespace detail

Result<std::size_t, TransportError> Stream::read_some(std::span<std::uint8_t> buffer) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  // Says nothing about the stream; for a buffer that is not empty, 0 means the peer finished.
  if (buffer.empty()) return std::size_t{0};
  c.cv.wait(lock, [&] { return detail::readable(c); });
  return detail::take_received(c, buffer);
}

Result<std::optional<std::size_t>, TransportError> Stream::try_read(std::span<std::uint8_t> buffer) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  if (buffer.empty()) return std::optional<std::size_t>(0);
  // The empty optional means nothing has arrived yet, while a value of 0 is the end of the stream.
  if (!detail::readable(c)) return std::optional<std::size_t>();
  auto taken = detail::take_received(c, buffer);
  if (!taken.ok()) return std::move(taken).error();
  return std::optional<std::size_t>(taken.value());
}

Result<void, TransportError> Stream::queue(std::span<const std::uint8_t> bytes) {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  if (auto refused = detail::write_refused(c)) return *refused;
  // Does not wait or look at `send_buffer`, so the caller must watch `unacknowledged` to bound the
  // backlog. 150,000 bytes are cut into 65,536, 65,536 and 18,928.
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t n = std::min(bytes.size() - done, detail::kWritePiece);
    c.queue_bytes(bytes.subspan(done, n));
    done += n;
  }
  if (!bytes.empty()) c.request_flush();
  return {};
}

bool Stream::acknowledged() const {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  return detail::all_acknowledged(c);
}

std::uint64_t Stream::unacknowledged() const {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  // Counts bytes not yet sent too. It can stay above 0 after an ending, so whoever waits for it to
  // fall must also watch for one.
  return c.queued - c.acked;
}

Result<void, TransportError> Stream::write_all(std::span<const std::uint8_t> bytes) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  std::size_t done = 0;
  // The body runs at least once, so an empty write still waits for room and reports a refusal.
  do {
    c.cv.wait(lock, [&] { return c.closed || c.stopped_code || c.queued - c.acked < c.send_buffer; });
    // An error can come after earlier parts of `bytes` were queued, and those may already be sent.
    if (auto refused = detail::write_refused(c)) return *refused;
    if (done == bytes.size()) break;
    // With a `send_buffer` of 1,000, 1,200 bytes queued and 500 acknowledged, 300 may be added
    // now; the rest waits for acknowledgements. The wait above keeps the difference above 0.
    std::uint64_t room = c.send_buffer - (c.queued - c.acked);
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({bytes.size() - done, detail::kWritePiece, room}));
    c.queue_bytes(bytes.subspan(done, n));
    done += n;
    c.request_flush();
  } while (done < bytes.size());
  return {};
}

Result<void, TransportError> Stream::finish() {
  Conn& c = detail::live(conn_, "stream");
  std::lock_guard lock(c.m);
  // A repeated finish succeeds, even if the stream has ended since.
  if (c.finish_requested) return {};
  if (c.stopped_code) return TransportError{TransportError::Kind::StreamStopped, {}, *c.stopped_code};
  if (c.closed) return c.closed_error();
  // Bytes queued before still go out; `flush` adds FIN when it offers the last of them.
  c.finish_requested = true;
  c.request_flush();
  return {};
}

bool Stream::wait_acknowledged(std::chrono::milliseconds timeout) {
  Conn& c = detail::live(conn_, "stream");
  std::unique_lock lock(c.m);
  return c.cv.wait_for(lock, timeout, [&] { return detail::all_acknowledged(c); });
}

const SocketAddress& Connection::remote() const { return detail::live(conn_, "connection").remote; }

Result<Stream, TransportError> Connection::accept_stream(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  // The connection has one stream, so only the first of the accepting or opening calls gets it.
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  const auto ready = [&] { return c.stream_id >= 0 || c.closed; };
  if (deadline) {
    // `stream_taken` is still unset here, so the caller may try again after a missed deadline.
    if (!c.cv.wait_until(lock, *deadline, ready)) return TransportError{TransportError::Kind::StreamNotOpened};
  } else {
    c.cv.wait(lock, ready);
  }
  // Looks at the stream rather than at `closed`: one opened before the connection ended is still
  // handed out, and its buffered bytes can be read.
  if (c.stream_id < 0) return c.closed_error();
  c.stream_taken = true;
  return Stream(conn_);
}

Result<std::optional<Stream>, TransportError> Connection::try_accept_stream() {
  Conn& c = detail::live(conn_, "connection");
  std::lock_guard lock(c.m);
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  if (c.stream_id >= 0) {
    c.stream_taken = true;
    return std::optional<Stream>(Stream(conn_));
  }
  if (c.closed) return c.closed_error();
  return std::optional<Stream>();
}

void Connection::set_waker(std::function<void()> waker) {
  Conn& c = detail::live(conn_, "connection");
  // The waker is also called once at the end of this method, since changes made before it was set
  // would otherwise go unnoticed. Later calls come from `notify`, usually on the network thread,
  // so it must not block.
  auto shared = std::make_shared<const std::function<void()>>(std::move(waker));
  {
    std::lock_guard lock(c.m);
    c.waker = shared;
  }
  (*shared)();
}

Result<Stream, TransportError> Connection::open_stream() {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  if (c.stream_taken) return TransportError{TransportError::Kind::StreamTaken};
  if (c.closed) return c.closed_error();
  // Taken before the wait, so that a second caller fails at once. It stays set when the opening
  // fails.
  c.stream_taken = true;
  c.post([](QuicConn& q) { q.open_stream(); });
  // Must not be reached on the network thread, which has to do the opening while this waits.
  c.cv.wait(lock, [&] { return c.stream_id >= 0 || c.open_failure || c.closed; });
  if (c.stream_id >= 0) return Stream(conn_);
  if (c.closed) return c.closed_error();
  return TransportError{TransportError::Kind::StreamRefused};
}

void Connection::start_keep_alive() {
  detail::live(conn_, "connection").post([](QuicConn& q) { q.start_keep_alive(); });
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  Conn& c = detail::live(conn_, "connection");
  {
    std::lock_guard lock(c.m);
    if (c.closed) return;
  }
  // Only asks for the close: `closed` is set when the network thread gets to it. The reason is
  // copied because the caller's text may be gone by then.
  c.post([code, reason = std::string(reason)](QuicConn& q) { q.close_application(code, reason); });
}

std::optional<CloseInfo> Connection::close_info() const {
  Conn& c = detail::live(conn_, "connection");
  std::lock_guard lock(c.m);
  return c.closed;
}

CloseInfo Connection::wait_closed() const {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  c.cv.wait(lock, [&] { return c.closed.has_value(); });
  // The ending is recorded before the closing period is over, so the network thread may still hold
  // the connection at this point.
  return *c.closed;
}

std::optional<CloseInfo> Connection::wait_closed_for(std::chrono::milliseconds timeout) const {
  Conn& c = detail::live(conn_, "connection");
  std::unique_lock lock(c.m);
  c.cv.wait_for(lock, timeout, [&] { return c.closed.has_value(); });
  return c.closed;
}

// ---------------------------------------------------------------------------
// Server

Server::Server(std::shared_ptr<detail::ServerCore> core) : core_(std::move(core)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&& other) noexcept {
  // The earlier core moves into `other` and is closed when that object is destroyed, not here.
  std::swap(core_, other.core_);
  return *this;
}

Server::~Server() {
  if (!core_) return;
  close();
  std::unique_lock lock(core_->run_mutex);
  if (core_->running) {
    // The close posted above lets `run` end by itself once the connections have drained. The
    // destructor must therefore not run on the thread that is inside `run`.
    core_->run_cv.wait(lock, [&] { return !core_->running; });
  } else if (!core_->finished) {
    lock.unlock();
    core_->finish_unstarted();
  }
}

Result<Server, EndpointError> Server::bind(const SocketAddress& address, ServerConfig config,
                                           ConnectionHandler handler) {
  // Credentials come before the socket, so a bad certificate leaves no port bound.
  auto tls = detail::ServerTls::create(config.certificate_pem, config.private_key_pem);
  if (!tls.ok()) return EndpointError{EndpointError::Kind::Tls, address, tls.error()};
  std::error_code ec;
  auto ip = asio::ip::make_address(address.ip_string(), ec);
  if (ec) return EndpointError{EndpointError::Kind::Bind, address, Error(ec.message())};
  auto core = std::make_shared<detail::ServerCore>(config.transport, std::move(tls).value(), std::move(handler),
                                                   std::move(config.stopping));
  if (auto opened = core->open(asio::ip::udp::endpoint(ip, address.port())); !opened.ok()) {
    return EndpointError{EndpointError::Kind::Bind, address, Error(opened.error().message())};
  }
  return Server(std::move(core));
}

std::optional<SocketAddress> Server::local_address() const {
  if (!core_) return std::nullopt;
  return core_->bound_address();
}

void Server::run() {
  if (!core_) panic("an empty server was run");
  {
    std::lock_guard lock(core_->run_mutex);
    if (core_->running || core_->finished) panic("a server runs once");
    core_->running = true;
  }
  // Also on a panic, so that whoever waits for `run` to return is not left waiting.
  struct Finished {
    detail::ServerCore& core;
    ~Finished() {
      {
        std::lock_guard lock(core.run_mutex);
        core.running = false;
        core.finished = true;
      }
      core.run_cv.notify_all();
    }
  } finished{*core_};
  core_->run();
}

void Server::close(std::uint64_t code, std::string_view reason) {
  if (!core_) return;
  // Works before `run` too: the task stays in `io` until the loop starts. The weak pointer drops
  // it when the server is gone by then.
  asio::post(core_->io, [weak = std::weak_ptr<detail::ServerCore>(core_), code, reason = std::string(reason)] {
    if (auto core = weak.lock()) core->begin_close(code, reason);
  });
}

// ---------------------------------------------------------------------------
// Client

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&& other) noexcept {
  std::swap(endpoint_, other.endpoint_);
  std::swap(connection_, other.connection_);
  return *this;
}

Client::~Client() {
  if (!endpoint_) return;
  detail::Endpoint* endpoint = endpoint_.get();
  CloseInfo ending{CloseInfo::Kind::Application, false, 0, {}};
  // The raw pointer holds because `endpoint_` is kept until after the join. Each live connection
  // gets one close packet and is removed at once, without a closing period.
  asio::post(endpoint->io, [endpoint, ending] {
    std::vector<std::shared_ptr<QuicConn>> all(endpoint->conns.begin(), endpoint->conns.end());
    for (auto& conn : all) conn->close_application(0, {});
    endpoint->remove_all(ending);
    std::error_code ignored;
    endpoint->socket.close(ignored);
  });
  if (endpoint->thread.joinable()) endpoint->thread.join();
  // For a `connect` that failed before the thread started, when the posted task never runs;
  // otherwise nothing is left to remove.
  endpoint->remove_all(ending);
}

Result<Client, TransportError> Client::connect(std::string_view host, std::uint16_t port, ClientConfig config) {
  using Kind = TransportError::Kind;
  using asio::ip::udp;
  // A missing check is an error, not consent to any certificate, and it is found before the
  // network is touched.
  if (!config.verify_certificate) return TransportError{Kind::NoCertificateCheck};
  auto tls = detail::ClientTls::create(config.alpn);
  if (!tls.ok()) return TransportError{Kind::Tls, {}, 0, {}, tls.error()};

  auto endpoint = std::make_shared<detail::Endpoint>(config.transport);
  std::error_code ec;
  udp::resolver resolver(endpoint->io);
  auto results = resolver.resolve(std::string(host), std::to_string(port), ec);
  if (ec || results.empty()) {
    return TransportError{Kind::Resolve, {}, 0, std::string(host), Error(ec ? ec.message() : "no address found")};
  }
  // Only the first address is tried. The local end defaults to the unspecified address of the same
  // family, with a port the system picks.
  udp::endpoint target = results.begin()->endpoint();
  udp::endpoint any = target.address().is_v4() ? udp::endpoint(udp::v4(), 0) : udp::endpoint(udp::v6(), 0);
  if (config.local) {
    auto ip = asio::ip::make_address(config.local->ip_string(), ec);
    if (ec) return TransportError{Kind::Socket, {}, 0, {}, Error(ec.message())};
    any = udp::endpoint(ip, config.local->port());
  }
  if (auto opened = endpoint->open(any); !opened.ok()) {
    return TransportError{Kind::Socket, {}, 0, {}, Error(opened.error().message())};
  }

  auto state = std::make_shared<Conn>(detail::to_socket_address(target), endpoint, config.transport.send_buffer);
  auto conn = std::make_shared<QuicConn>(*endpoint, state, *tls);
  state->quic = conn;
  endpoint->conns.insert(conn);
  detail::AddressStorage remote;
  ngtcp2_path path = endpoint->path_from(target, remote);

  // From here on, a failed return destroys `client`, whose destructor tears down what was built.
  Client client;
  client.endpoint_ = endpoint;
  client.connection_ = Connection(state);
  // Runs on the calling thread, which is possible only because the network thread does not exist
  // yet.
  if (auto started = conn->start_client(path, **tls, std::move(config.verify_certificate)); !started.ok()) {
    return TransportError{Kind::Tls, {}, 0, {}, started.error()};
  }
  endpoint->start_receive();
  // The first flush writes the packet that starts the handshake; until then the server knows
  // nothing of this client.
  asio::post(endpoint->io, [weak = std::weak_ptr<QuicConn>(conn)] {
    if (auto c = weak.lock()) c->flush();
  });
  // Gives up this thread's reference before the network thread starts, leaving the connection to
  // the endpoint's containers.
  conn.reset();
  detail::Endpoint* raw = endpoint.get();
  endpoint->thread = OwnedThread::spawn(config.thread_name, [raw] { raw->io.run(); });

  std::optional<TransportError> failure;
  {
    std::unique_lock lock(state->m);
    // Has no deadline of its own: a silent server is ended by the handshake timeout from
    // `make_settings`, which sets `closed`.
    state->cv.wait(lock, [&] { return state->established || state->closed.has_value(); });
    // Looks at `established`, not `closed`: a connection that was completed and ended right after
    // is still returned, and its user finds the ending there.
    if (!state->established) {
      failure = TransportError{state->certificate_refused ? Kind::CertificateRefused : Kind::Handshake, *state->closed};
    }
  }
  if (failure) return *failure;
  return client;
}

}  // namespace varnok::transport
