// One QUIC connection on the network thread: the ngtcp2 callbacks, the
// handshake, packets in and out, timers, the stream's bytes, closing and
// draining; and the shared record's side of posting work to that thread.

#include "core/transport/quic_detail.h"

#include <asio/post.hpp>


namespace varnok::transport::detail {

// ---------------------------------------------------------------------------
// ngtcp2 callbacks

namespace {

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
    c.recv_retry = ngtcp2_crypto_recv_retry_cb;
    return c;
  }();
  return cb;
}

ngtcp2_settings make_settings(const TransportOptions& options) {
  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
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
  params.initial_max_data = options.receive_window;
  params.max_idle_timeout = nanos(options.idle_timeout);
  return params;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conn

void Conn::post(std::function<void(QuicConn&)> work) {
  auto owner = endpoint.lock();
  if (!owner) return;
  asio::post(owner->io, [weak = quic, work = std::move(work)] {
    if (auto conn = weak.lock()) work(*conn);
  });
}

void Conn::queue_bytes(std::span<const std::uint8_t> bytes) {
  if (pieces.empty() || pieces.back().capacity() - pieces.back().size() < bytes.size()) {
    pieces.emplace_back().reserve(std::clamp(bytes.size(), kPieceReserve, kWritePiece));
  }
  auto& back = pieces.back();
  back.insert(back.end(), bytes.begin(), bytes.end());
  queued += bytes.size();
  // Everything before was handed over already: the unsent bytes start in the
  // last piece, which may hold sent bytes in front of them.
  if (unsent_piece == pieces.size()) {
    unsent_piece = pieces.size() - 1;
    unsent_offset = queued - back.size();
  }
}

void Conn::mark_sent(std::uint64_t amount) {
  sent += amount;
  while (unsent_piece < pieces.size() && unsent_offset + pieces[unsent_piece].size() <= sent) {
    unsent_offset += pieces[unsent_piece].size();
    ++unsent_piece;
  }
}

void Conn::drop_pieces() {
  for (auto& piece : pieces) pieces_offset += piece.size();
  pieces.clear();
  unsent_piece = 0;
  unsent_offset = pieces_offset;
}

void Conn::notify() {
  cv.notify_all();
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(m);
    wake = waker;
  }
  if (wake) (*wake)();
}

void Conn::notify_acknowledged(bool call_waker) {
  if (call_waker) return notify();
  cv.notify_all();
}

void Conn::post_return_credit() {
  post([](QuicConn& q) { q.return_credit(); });
}

void Conn::post_open_stream() {
  post([](QuicConn& q) { q.open_stream(); });
}

void Conn::post_keep_alive() {
  post([](QuicConn& q) { q.start_keep_alive(); });
}

void Conn::post_close(std::uint64_t code, std::string reason) {
  post([code, reason = std::move(reason)](QuicConn& q) { q.close_application(code, reason); });
}

void Conn::request_flush() {
  if (flush_posted) return;
  auto owner = endpoint.lock();
  if (!owner) return;
  flush_posted = true;
  owner->request_flush(shared_from_this());
}

// ---------------------------------------------------------------------------
// QuicConn

QuicConn::QuicConn(Endpoint& endpoint, std::shared_ptr<Conn> state, std::shared_ptr<const void> tls_owner)
    : endpoint_(endpoint), state_(std::move(state)), tls_owner_(std::move(tls_owner)), removal_timer_(endpoint.io) {
  wait_.owner = this;
}

QuicConn::~QuicConn() {
  endpoint_.cancel_wait(wait_);
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

void QuicConn::prepare_ref() {
  ref_.conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConn*>(ref->user_data)->conn_; };
  ref_.conn_ref.user_data = this;
}

void QuicConn::add_cid(const CidKey& key) {
  cids_.push_back(key);
  endpoint_.register_cid(key, *this);
}

Status QuicConn::start_server(const ngtcp2_pkt_hd& hd, const ngtcp2_path& path, const ServerTls& tls,
                              const ngtcp2_cid* original_dcid) {
  local_ = AddressStorage::from(path.local);
  remote_ = AddressStorage::from(path.remote);
  prepare_ref();
  tls_ = VARNOK_TRY(tls.new_session(&ref_));

  ngtcp2_cid scid = random_cid();
  ngtcp2_settings settings = make_settings(endpoint_.options);
  ngtcp2_transport_params params = make_params(endpoint_.options, true);
  params.original_dcid = hd.dcid;
  if (original_dcid != nullptr) {
    // The client checks both against what it sent and what the Retry said.
    params.original_dcid = *original_dcid;
    params.retry_scid = hd.dcid;
    params.retry_scid_present = 1;
    settings.token = hd.token;
    proven_ = true;
  }
  params.stateless_reset_token_present = 1;
  random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);

  ngtcp2_path own_path{local_.view(), remote_.view(), nullptr};
  if (int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &own_path, hd.version, &server_callbacks(), &settings,
                                      &params, nullptr, this);
      rv != 0) {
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
  ref_.check = &check_;
  tls_ = VARNOK_TRY(tls.new_session(&ref_));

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
    return;
  }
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
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_conn_get_connection_close_error(conn_, &error);
      enter_draining(close_info_from(error, true));
      return;
    }
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      remove(CloseInfo{CloseInfo::Kind::Transport, false, NGTCP2_INTERNAL_ERROR, ngtcp2_strerror(liberr)});
      return;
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

void QuicConn::mark_closed(const CloseInfo& info) {
  {
    std::lock_guard lock(state_->m);
    if (!state_->closed) state_->closed = info;
    state_->certificate_refused = ref_.refused;
    // Nothing sends the stream's bytes once the connection has ended: they
    // go now, not when the record is dropped some probe timeouts later.
    state_->drop_pieces();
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
  if (n <= 0) {
    remove(info);
    return;
  }
  close_packet_.assign(buffer.begin(), buffer.begin() + n);
  endpoint_.send(ps.path.remote, close_packet_.data(), close_packet_.size());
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
  endpoint_.cancel_wait(wait_);  // the connection's own waits are over
  removal_timer_.expires_after(std::chrono::nanoseconds(wait));
  removal_timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->remove(CloseInfo{});
  });
}

void QuicConn::remove(const CloseInfo& info) {
  if (phase_ == Phase::Gone) return;
  auto self = shared_from_this();
  mark_closed(info);
  phase_ = Phase::Gone;
  endpoint_.cancel_wait(wait_);
  removal_timer_.cancel();
  for (const auto& key : cids_) endpoint_.unregister_cid(key);
  cids_.clear();
  if (conn_ != nullptr) {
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
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_application_error(
      &error, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  close_with(error, CloseInfo{CloseInfo::Kind::Application, false, code, std::string(reason)});
}

void QuicConn::close_transport(std::uint64_t code) {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  ngtcp2_connection_close_error error;
  ngtcp2_connection_close_error_default(&error);
  ngtcp2_connection_close_error_set_transport_error(&error, code, nullptr, 0);
  close_with(error, CloseInfo{CloseInfo::Kind::Transport, false, code, {}});
}

void QuicConn::arm_timer(ngtcp2_tstamp expiry) {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  // Waits end on a common millisecond grid: the waits of many connections
  // then end together, and the earliest of them, which the endpoint hands
  // to the system each time it comes earlier, changes far less often.
  // Every packet moves the expiry; the wait follows it in the endpoint's
  // heap, so a deadline the peer's acknowledgement moved on wakes nobody.
  ngtcp2_tstamp ends = UINT64_MAX;
  if (expiry != UINT64_MAX) {
    const ngtcp2_tstamp past = expiry % kTimerGrain;
    ends = past == 0 ? expiry : expiry + (kTimerGrain - past);
  }
  endpoint_.set_wait(wait_, ends);
}

bool QuicConn::handle_expiry(ngtcp2_tstamp ts) {
  const int rv = ngtcp2_conn_handle_expiry(conn_, ts);
  // Taken as cleared; should the deadline have been later after all, the
  // expiry still holds it, and the wait for it handles it.
  if (pacing_from_ <= ts) pacing_from_ = 0;
  if (rv == 0) return true;
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    remove(CloseInfo{CloseInfo::Kind::IdleTimeout, false, 0, {}});
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    remove(CloseInfo{CloseInfo::Kind::HandshakeTimeout, false, 0, {}});
  } else {
    on_error(rv);
  }
  return false;
}

void QuicConn::on_timer() {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  // The wait followed the expiry and ends on the grid after it, so it has
  // passed (and handling an expiry that has not is harmless: nothing is due).
  if (handle_expiry(timestamp())) flush();
}

void QuicConn::flush() {
  if (phase_ != Phase::Handshaking && phase_ != Phase::Established) return;
  auto self = shared_from_this();
  const ngtcp2_tstamp ts = timestamp();
  // The pacing deadline an earlier flush left without a wait (see below) is
  // cleared first: nothing else clears it, and once passed it would hold the
  // expiry in the past.
  if (pacing_from_ != 0 && pacing_from_ <= ts && !handle_expiry(ts)) return;
  // Packets are written straight among those the endpoint sends at the end
  // of this turn, with every other connection's.
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t limit = std::min(kPacketBuffer, ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  std::size_t packets = std::max<std::size_t>(1, ngtcp2_conn_get_send_quantum(conn_) / limit);
  packets = std::min(packets, kPacketsPerTurn);
  bool stream_blocked = false;
  bool more = false;
  std::size_t written = 0;

  for (;;) {
    std::uint8_t* room = endpoint_.packet_room(limit);
    std::array<ngtcp2_vec, 16> vecs;
    std::size_t count = 0;
    std::uint64_t offered = 0;
    bool fin = false;
    std::int64_t stream_id = -1;
    if (!stream_blocked) {
      std::lock_guard lock(state_->m);
      Conn& s = *state_;
      if (s.stream_id >= 0 && !s.stopped_code) {
        // Only the first unsent piece may have been handed over in part.
        std::size_t skip = static_cast<std::size_t>(s.sent - s.unsent_offset);
        for (std::size_t i = s.unsent_piece; i < s.pieces.size() && count < vecs.size(); ++i, skip = 0) {
          auto& piece = s.pieces[i];
          vecs[count++] = ngtcp2_vec{piece.data() + skip, piece.size() - skip};
          offered += piece.size() - skip;
        }
        fin = s.finish_requested && !s.finish_sent && s.sent + offered == s.queued;
        if (count > 0 || fin) stream_id = s.stream_id;
      }
    }
    ngtcp2_ssize accepted = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, room, limit, &accepted,
                                               fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE,
                                               stream_id, count > 0 ? vecs.data() : nullptr, count, ts);
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        stream_blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        {
          std::lock_guard lock(state_->m);
          if (!state_->stopped_code) state_->stopped_code = 0;
        }
        state_->notify();
        stream_blocked = true;
        continue;
      }
      on_error(static_cast<int>(n));
      return;
    }
    bool all_sent = false;
    if (stream_id >= 0 && accepted >= 0) {
      std::lock_guard lock(state_->m);
      Conn& s = *state_;
      s.mark_sent(static_cast<std::uint64_t>(accepted));
      if (fin && static_cast<std::uint64_t>(accepted) == offered) s.finish_sent = true;
      all_sent = s.sent == s.queued && (!s.finish_requested || s.finish_sent);
    }
    if (n == 0) break;
    endpoint_.packet_written(ps.path.remote, static_cast<std::size_t>(n));
    if (++written >= packets) {
      more = true;
      break;
    }
    // A packet far from full that took the last of our bytes left nothing
    // behind: ngtcp2 puts what waits (acknowledgements, frames to resend,
    // control frames) before new stream bytes and splits what does not fit.
    // Asking again would only find nothing, as after most small messages.
    // Should something wait after all, the peer's acknowledgement of this
    // packet comes soon and its flush sends it.
    if (all_sent && phase_ == Phase::Established && 2 * static_cast<std::size_t>(n) < limit) break;
  }
  // The packets just written set a pacing deadline: when the next ones may
  // leave. It matters only to a flush that stopped with more to write. One
  // that ended because ngtcp2 had nothing left needs no wake then: whatever
  // gives it more (a datagram, queued bytes, returned credit, another timer)
  // flushes on its own, and a pacing deadline that held packets back in this
  // flush was set before it and is in the expiry taken here. Without this,
  // every small packet of a quiet connection costs a wake that does nothing.
  note_flow();
  const ngtcp2_tstamp unpaced = ngtcp2_conn_get_expiry(conn_);
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  if (written > 0) pacing_from_ = ts;
  arm_timer(more ? ngtcp2_conn_get_expiry(conn_) : unpaced);
  if (more) {
    // Give incoming packets a turn, then carry on.
    asio::post(endpoint_.io, [weak = weak_from_this()] {
      if (auto conn = weak.lock()) conn->flush();
    });
  }
}

void QuicConn::note_flow() {
  // Only this thread writes the id.
  const std::int64_t stream_id = state_->stream_id;
  if (stream_id < 0) return;
  const std::uint64_t left =
      std::min(ngtcp2_conn_get_max_stream_data_left(conn_, stream_id), ngtcp2_conn_get_max_data_left(conn_));
  bool became_blocked;
  {
    std::lock_guard lock(state_->m);
    Conn& s = *state_;
    const bool blocked = s.sent < s.queued && left == 0 && !s.stopped_code;
    became_blocked = blocked && !s.flow_blocked;
    s.flow_blocked = blocked;
    s.flow_limit = s.sent + left;
  }
  if (became_blocked) state_->notify();
}

void QuicConn::return_credit() {
  std::uint64_t amount;
  std::int64_t stream_id;
  {
    std::lock_guard lock(state_->m);
    amount = std::exchange(state_->credit, 0);
    state_->credit_posted = false;
    stream_id = state_->stream_id;
  }
  if (phase_ != Phase::Established || stream_id < 0 || amount == 0) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, stream_id, amount);
  ngtcp2_conn_extend_max_offset(conn_, amount);
  flush();
}

void QuicConn::open_stream() {
  std::int64_t stream_id = -1;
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
  arm_timer(ngtcp2_conn_get_expiry(conn_));
}

int QuicConn::on_stream_open(std::int64_t stream_id) {
  bool first = false;
  {
    std::lock_guard lock(state_->m);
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
    state_->received.insert(state_->received.end(), data, data + size);
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) state_->peer_finished = true;
  }
  state_->notify();
  return 0;
}

int QuicConn::on_acked(std::int64_t stream_id, std::uint64_t offset, std::uint64_t size) {
  bool call_waker;
  {
    std::lock_guard lock(state_->m);
    Conn& s = *state_;
    if (stream_id != s.stream_id) return 0;
    s.acked = std::max(s.acked, offset + size);
    while (!s.pieces.empty() && s.unsent_piece > 0 && s.pieces_offset + s.pieces.front().size() <= s.acked) {
      auto& front = s.pieces.front();
      s.pieces_offset += front.size();
      if (s.pieces.size() == 1 && front.capacity() <= kPieceReserve) {
        // The last piece stays, emptied, for the next bytes: a connection
        // that sends a small message now and then would otherwise allocate
        // a piece for each one.
        front.clear();
        break;
      }
      s.pieces.pop_front();
      --s.unsent_piece;
    }
    call_waker = s.wake_on_acknowledgements;
  }
  state_->notify_acknowledged(call_waker);
  return 0;
}

int QuicConn::on_stream_close(std::uint32_t flags, std::int64_t stream_id, std::uint64_t code) {
  {
    std::lock_guard lock(state_->m);
    Conn& s = *state_;
    if (stream_id != s.stream_id) return 0;
    std::uint64_t reason = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 ? code : 0;
    if (!s.peer_finished && !s.reset_code) s.reset_code = reason;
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
    if (!state_->reset_code) state_->reset_code = code;
  }
  state_->notify();
  return 0;
}

int QuicConn::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t size) {
  cid->datalen = size;
  random_bytes(cid->data, size);
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  add_cid(cid_key(cid->data, cid->datalen));
  return 0;
}

int QuicConn::on_retire_cid(const ngtcp2_cid* cid) {
  const CidKey key = cid_key(cid->data, cid->datalen);
  endpoint_.unregister_cid(key);
  std::erase(cids_, key);
  return 0;
}

}  // namespace varnok::transport::detail
