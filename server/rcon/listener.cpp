#include "server/rcon/listener.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/log.h"
#include "core/text.h"
#include "server/rcon/clock.h"

namespace varnok::rcon {
namespace {

using asio::awaitable;
using asio::ip::tcp;
constexpr auto use_awaitable = asio::use_awaitable;

constexpr std::string_view kTarget = "varnok_server::rcon";
constexpr size_t kLineLimit = 8192;
constexpr std::string_view kGreeting = "varnok rcon. first line must be: auth <token>\n.\n";
constexpr std::string_view kTooManySessions = "error: too many RCON sessions\n.\n";
constexpr std::string_view kEmptyLine = "error: empty command; try `help`\n.\n";
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

std::string text_of(const tcp::endpoint& endpoint) {
  std::ostringstream out;
  out << endpoint;
  return out.str();
}

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guess was right.
bool token_matches(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

// Says each kind of refusal once per address and interval, with how many
// went unsaid since, so a peer that reconnects at once cannot flood the log.
class RefusalLog {
 public:
  RefusalLog(std::shared_ptr<RconClock> clock, std::chrono::milliseconds interval)
      : clock_(std::move(clock)), interval_(interval) {}

  void warn(std::string_view message, const tcp::endpoint& peer) {
    const auto now = clock_->now();
    uint64_t unsaid = 0;
    {
      std::lock_guard lock(mutex_);
      Key key{std::string(message), peer.address().to_string()};
      auto it = seen_.find(key);
      if (it == seen_.end()) {
        forget_old(now);
        // Past the addresses remembered, the rest share one line.
        if (seen_.size() >= kRemembered) {
          key.second = kOtherAddresses;
          it = seen_.find(key);
        }
      }
      if (it != seen_.end() && now - it->second.said < interval_) {
        ++it->second.unsaid;
        return;
      }
      if (it != seen_.end()) unsaid = it->second.unsaid;
      if (it == seen_.end()) it = seen_.emplace(std::move(key), Seen{}).first;
      it->second = Seen{now, 0};
    }
    log::warn(kTarget, message, {{"peer", text_of(peer)}, {"unlogged_since", unsaid}});
  }

 private:
  using Key = std::pair<std::string, std::string>;
  struct Seen {
    RconClock::Clock::time_point said;
    uint64_t unsaid = 0;
  };
  static constexpr size_t kRemembered = 256;
  // Not an address: the key of every address past those remembered.
  static constexpr std::string_view kOtherAddresses = "*";

  // Loopback has millions of addresses: what is remembered stays bounded,
  // and so do the lines an interval, however many addresses a peer takes.
  // What a forgotten address had not said yet goes to the shared line.
  void forget_old(RconClock::Clock::time_point now) {
    if (seen_.size() < kRemembered) return;
    std::map<std::string, uint64_t> carried;
    std::erase_if(seen_, [&](const auto& entry) {
      if (entry.first.second == kOtherAddresses || now - entry.second.said < interval_) return false;
      if (entry.second.unsaid > 0) carried[entry.first.first] += entry.second.unsaid;
      return true;
    });
    for (const auto& [message, unsaid] : carried) seen_[Key{message, std::string(kOtherAddresses)}].unsaid += unsaid;
  }

  const std::shared_ptr<RconClock> clock_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::map<Key, Seen> seen_;
};

// The console's places: authenticated sessions up to one cap, connections
// still waiting to authenticate up to another, and newcomers beyond those in
// an overflow with a short deadline. A newcomer is let in to authenticate
// even with every session place taken: once authenticated it takes the place
// of the session idle the longest, so sessions that never close cannot keep
// the operator out. A newcomer closes a waiting connection
// for its place only when its address holds two fewer places than the most
// crowded one, and then that address's oldest: peers on one address crowd
// out one another, not an operator on another. No other newcomer closes
// anyone: when connections that reconnect the moment they are closed could
// close one another, they would come round to the operator before its line
// had come, however fast it sent it. (One whose line has already come is not
// closed at all: see Waiting.)
class Seats {
 public:
  struct Admitted {
    uint64_t id = 0;
    bool overflow = false;
  };

  Seats(uint32_t max_sessions, uint32_t max_waiting, uint32_t max_overflow)
      : max_sessions_(max_sessions), max_waiting_(max_waiting), max_overflow_(max_overflow) {}

  // None when every session place is taken, or every waiting place and the
  // overflow. `close` is how the gate ends the connection if a newcomer
  // needs its place; it is called with no lock held.
  std::optional<Admitted> admit(const asio::ip::address& from, std::function<void()> close) {
    std::function<void()> evicted;
    Admitted admitted;
    {
      std::lock_guard lock(mutex_);
      if (max_sessions_ == 0 || max_waiting_ == 0) return std::nullopt;
      if (places_ >= max_waiting_) {
        auto victim = crowding_out(from);
        if (victim != waiting_.end()) {
          evicted = std::move(victim->second.close);
          waiting_.erase(victim);
          --places_;
        } else if (overflow_ < max_overflow_) {
          admitted.overflow = true;
        } else {
          return std::nullopt;
        }
      }
      admitted.id = next_id_++;
      waiting_.emplace(admitted.id, Entry{from, std::move(close), admitted.overflow});
      ++(admitted.overflow ? overflow_ : places_);
    }
    if (evicted) evicted();
    return admitted;
  }

  // The connection authenticated at `now`: it takes a session place. With
  // all of them taken, the session idle the longest gives up its place, and
  // its `end` is called with no lock held. `end` is how this session is ended
  // in turn.
  bool authenticate(uint64_t id, RconClock::Clock::time_point now, std::function<void()> end) {
    std::function<void()> ended;
    {
      std::lock_guard lock(mutex_);
      forget(id);
      if (sessions_.size() >= max_sessions_) {
        auto idlest = std::min_element(sessions_.begin(), sessions_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        if (idlest == sessions_.end()) return false;
        ended = std::move(idlest->second.end);
        sessions_.erase(idlest);
      }
      sessions_.emplace(id, Session{now, std::move(end)});
    }
    if (ended) ended();
    return true;
  }

  // The session sent a line at `now`.
  void active(uint64_t id, RconClock::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) it->second.last = now;
  }

  void leave(uint64_t id, bool in_session) {
    std::lock_guard lock(mutex_);
    // One that gave up its place to a newcomer is no longer listed.
    if (in_session) sessions_.erase(id);
    else forget(id);
  }

 private:
  uint32_t max_sessions_;
  uint32_t max_waiting_;
  uint32_t max_overflow_;
  std::mutex mutex_;
  struct Entry {
    asio::ip::address from;
    std::function<void()> close;
    bool overflow = false;
  };
  using Waiting = std::map<uint64_t, Entry>;
  struct Session {
    RconClock::Clock::time_point last;
    std::function<void()> end;
  };

  void forget(uint64_t id) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    --(it->second.overflow ? overflow_ : places_);
    waiting_.erase(it);
  }

  // The oldest waiting place of the most crowded address, when `from`
  // holds two fewer; the end otherwise. At most `max_waiting_ +
  // max_overflow_` entries: counting is cheap.
  Waiting::iterator crowding_out(const asio::ip::address& from) {
    std::map<asio::ip::address, uint32_t> held;
    uint32_t most = 0;
    for (const auto& [id, entry] : waiting_)
      if (!entry.overflow) most = std::max(most, ++held[entry.from]);
    if (held[from] + 1 >= most) return waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
      if (!it->second.overflow && held[it->second.from] == most) return it;
    return waiting_.end();
  }

  std::map<uint64_t, Session> sessions_;
  uint32_t places_ = 0;
  uint32_t overflow_ = 0;
  // By arrival, the oldest first.
  Waiting waiting_;
  uint64_t next_id_ = 0;
};

// Holds a connection's place from its accept to its end, wherever the
// coroutine ends.
class Seat {
 public:
  Seat(std::shared_ptr<Seats> seats, uint64_t id) : seats_(std::move(seats)), id_(id) {}
  Seat(Seat&& other) noexcept
      : seats_(std::move(other.seats_)), id_(other.id_), in_session_(other.in_session_) {}
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;
  Seat& operator=(Seat&&) = delete;
  ~Seat() {
    if (seats_) seats_->leave(id_, in_session_);
  }

  bool authenticate(RconClock::Clock::time_point now, std::function<void()> end) {
    in_session_ = seats_->authenticate(id_, now, std::move(end));
    if (!in_session_) seats_.reset();  // it holds no place any more
    return in_session_;
  }
  void active(RconClock::Clock::time_point now) {
    if (seats_) seats_->active(id_, now);
  }

 private:
  std::shared_ptr<Seats> seats_;
  uint64_t id_ = 0;
  bool in_session_ = false;
};

struct SessionEnd {
  std::optional<std::string> error;  // absent: an orderly end
  // Ended by the console's own rules (a deadline, a newcomer, a full house):
  // said through the refusal log, not once per connection.
  std::optional<std::string_view> refusal;
};

awaitable<void> write_all(tcp::socket& socket, std::string_view bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_awaitable);
}

constexpr std::string_view kTimedOut = "RCON session ended: RCON authentication timed out";
constexpr std::string_view kEvicted = "closed the oldest RCON connection waiting to authenticate for a newcomer";
constexpr std::string_view kFull = "refused an RCON connection: too many sessions";
constexpr std::string_view kAuthFailed = "RCON authentication failed";
constexpr std::string_view kNotLoopback = "refused a non-loopback RCON connection";
constexpr std::string_view kIdle = "RCON session ended: idle for too long";
constexpr std::string_view kTakenOver = "closed the longest idle RCON session for a newly authenticated operator";

// A connection still waiting to authenticate, as its deadline and the seats
// see it. Touched only on the session's strand.
struct Waiting {
  tcp::socket* socket = nullptr;  // none before the session starts and once it settled
  const std::string* read = nullptr;  // what the session has read and not yet handled
  bool settled = false;           // authenticated, or over
  std::optional<std::string_view> closed;  // why it was closed while waiting
  // Gives the connection's place back. A closed connection frees it at once,
  // not when its session has unwound: a peer that reconnects the moment it is
  // closed would otherwise find its own old place still taken.
  std::function<void()> free_place;

  // Whether a whole line that is not blank has come, read or still in the
  // socket: it is the one that decides, and is answered instead of being cut
  // off, so however fast others reconnect an operator's line that has arrived
  // is heard. Blank lines decide nothing and protect nothing.
  bool deciding_line_arrived() const {
    if (socket == nullptr) return false;
    std::string pending = read != nullptr ? *read : std::string();
    char peeked[kLineLimit];
    const ssize_t n = ::recv(socket->native_handle(), peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) pending.append(peeked, static_cast<size_t>(n));
    std::string_view rest = pending;
    for (size_t cut = rest.find('\n'); cut != std::string_view::npos; cut = rest.find('\n')) {
      if (!trim(utf8_lossy(rest.substr(0, cut))).empty()) return true;
      rest.remove_prefix(cut + 1);
    }
    return false;
  }

  // A newcomer's eviction spares a connection whose line has come; the
  // deadline spares none.
  void close(std::string_view why, bool spare_a_line = false) {
    if (settled || closed || (spare_a_line && deciding_line_arrived())) return;
    closed = why;
    if (free_place) free_place();
    shut();
  }

  // Ends an authenticated session: idle too long, or its place taken.
  std::optional<std::string_view> ended;
  void end(std::string_view why) {
    if (!settled || ended || socket == nullptr) return;
    ended = why;
    shut();
  }

 private:
  void shut() {
    if (socket == nullptr) return;
    std::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }
};

// Reads until `buffer` holds a whole line and answers its length with the line
// feed; with `kLineLimit` bytes and no line feed, fails with `not_found`.
// Bytes stay in the socket until this strand takes them, straight into
// `buffer`: a newcomer's eviction, on the same strand, finds every byte that
// came in one place or the other, never on its way between them.
awaitable<size_t> read_line(tcp::socket& socket, std::string& buffer, std::error_code& ec) {
  std::vector<char> chunk(kLineLimit);
  for (;;) {
    const size_t cut = buffer.find('\n');
    if (cut != std::string::npos) co_return cut + 1;
    if (buffer.size() >= kLineLimit) {
      ec = asio::error::not_found;
      co_return 0;
    }
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return 0;
    const size_t n = socket.read_some(asio::buffer(chunk.data(), kLineLimit - buffer.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec.clear();
      continue;
    }
    buffer.append(chunk.data(), n);
    if (ec) co_return 0;
  }
}

awaitable<SessionEnd> run_session(tcp::socket& socket, const tcp::endpoint& peer, const RconContext& context,
                                  RconClock& clock, Seat& seat, std::shared_ptr<Waiting> waiting,
                                  std::chrono::milliseconds auth_within) {
  auto executor = co_await asio::this_coro::executor;
  bool authenticated = false;
  // Closed by a newcomer before it began.
  if (waiting->closed) co_return SessionEnd{std::nullopt, waiting->closed};
  waiting->socket = &socket;
  // An unauthenticated connection is closed after the timeout, which also
  // wakes the pending read with an error.
  // Once authenticated, the same alarm is the idle deadline, armed afresh at
  // every line.
  std::unique_ptr<RconClock::Alarm> deadline =
      clock.arm(executor, auth_within, [waiting] { waiting->close(kTimedOut); });
  // Once over, nothing may touch the socket any more.
  struct SettleOnExit {
    std::unique_ptr<RconClock::Alarm>& deadline;
    std::shared_ptr<Waiting> waiting;
    ~SettleOnExit() {
      waiting->settled = true;
      waiting->socket = nullptr;
      waiting->read = nullptr;
      if (deadline) deadline->cancel();
    }
  } settle_on_exit{deadline, waiting};
  const auto idle_deadline = [&] {
    return clock.arm(executor, context.idle_timeout, [waiting] { waiting->end(kIdle); });
  };

  std::string buffer;
  waiting->read = &buffer;
  // `read_line` takes only what is there, and must not wait inside the read.
  std::error_code blocking;
  socket.non_blocking(true, blocking);
  if (blocking) co_return SessionEnd{blocking.message(), std::nullopt};
  try {
    co_await write_all(socket, kGreeting);
    for (;;) {
      std::error_code ec;
      size_t n = co_await read_line(socket, buffer, ec);
      std::string raw;
      if (!authenticated && waiting->closed) co_return SessionEnd{std::nullopt, waiting->closed};
      if (waiting->ended) co_return SessionEnd{std::nullopt, waiting->ended};
      if (ec == asio::error::not_found || n >= kLineLimit) co_return SessionEnd{"RCON line too long", std::nullopt};
      if (ec == asio::error::eof) {
        if (buffer.empty()) co_return SessionEnd{};
        raw = std::move(buffer);  // a last line without its line feed still counts
        buffer.clear();
      } else if (ec) {
        co_return SessionEnd{ec.message(), std::nullopt};
      } else {
        raw = buffer.substr(0, n);
        buffer.erase(0, n);
      }
      std::string decoded = utf8_lossy(raw);
      std::string_view line = trim(decoded);
      // Answered like any other line: a client waits for the full stop. Before
      // authentication it decides nothing; the next line still may.
      if (line.empty()) {
        co_await write_all(socket, kEmptyLine);
        continue;
      }

      if (!authenticated) {
        if (line.size() >= 5 && line.substr(0, 5) == "auth ") {
          if (token_matches(trim(line.substr(5)), context.token)) {
            waiting->settled = true;
            deadline->cancel();
            deadline = idle_deadline();
            auto end = [executor, waiting] { asio::post(executor, [waiting] { waiting->end(kTakenOver); }); };
            if (!seat.authenticate(clock.now(), std::move(end))) {
              co_await write_all(socket, kTooManySessions);
              co_return SessionEnd{std::nullopt, kFull};
            }
            authenticated = true;
            log::info(kTarget, "RCON operator authenticated", {{"peer", text_of(peer)}});
            co_await write_all(socket, "ok: authenticated\n.\n");
            continue;
          }
          co_await wait_on(clock, context.auth_failure_delay);
          co_await write_all(socket, "error: bad token\n.\n");
          // Said through the refusal log: a guesser on many connections
          // must not fill the log.
          co_return SessionEnd{std::nullopt, kAuthFailed};
        }
        co_await write_all(socket, "error: authenticate first: auth <token>\n.\n");
        co_return SessionEnd{};
      }

      deadline = idle_deadline();
      seat.active(clock.now());
      RconReply reply = run_command(line, context);
      reply.text += "\n.\n";
      co_await write_all(socket, reply.text);
      if (reply.close) co_return SessionEnd{};
    }
  } catch (const std::system_error& e) {
    if (!authenticated && waiting->closed) co_return SessionEnd{std::nullopt, waiting->closed};
    if (waiting->ended) co_return SessionEnd{std::nullopt, waiting->ended};
    co_return SessionEnd{e.code().message(), std::nullopt};
  }
}

awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<const RconContext> context,
                                 std::shared_ptr<RconClock> clock, Seat seat, std::shared_ptr<Waiting> waiting,
                                 std::shared_ptr<RefusalLog> refusals, std::chrono::milliseconds auth_within) {
  Seat held = std::move(seat);
  SessionEnd end = co_await run_session(socket, peer, *context, *clock, held, waiting, auth_within);
  if (end.refusal) refusals->warn(*end.refusal, peer);
  else if (end.error) log::warn(kTarget, "RCON session ended: " + *end.error, {{"peer", text_of(peer)}});
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

awaitable<void> watch_stop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const RconContext> context) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (acceptor->is_open()) {
    if (context->host->stop_requested()) {
      std::error_code ignored;
      acceptor->close(ignored);
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(use_awaitable);
  }
}

awaitable<std::optional<std::string>> listen(tcp::endpoint bind, std::shared_ptr<const RconContext> context,
                                             std::function<void(const tcp::endpoint&)> bound) {
  if (!is_loopback(bind.address())) {
    co_return "RCON must bind a loopback address, not " + text_of(bind) +
        ". Tunnel over SSH for remote access; this protocol has no transport encryption.";
  }
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  std::error_code ec;
  acceptor->open(bind.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(bind, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return ec.message();
  log::info(kTarget, "RCON listening on loopback", {{"addr", text_of(bind)}});
  if (bound) bound(acceptor->local_endpoint());
  asio::co_spawn(executor, watch_stop(acceptor, context), asio::detached);

  auto seats = std::make_shared<Seats>(context->max_sessions, context->max_waiting, context->max_overflow);
  const std::shared_ptr<RconClock> clock = context->clock ? context->clock : RconClock::steady();
  auto refusals = std::make_shared<RefusalLog>(clock, context->refusal_log_interval);
  // Set while accepts keep failing, so a run of failures is logged once.
  bool failing = false;
  for (;;) {
    tcp::endpoint peer;
    tcp::socket socket(executor);
    co_await acceptor->async_accept(socket, peer, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (context->host->stop_requested() || !acceptor->is_open()) co_return std::nullopt;
      // Out of descriptors or memory, or a peer gone before it was taken:
      // all pass, and the console must still be there once they have.
      if (!failing) log::warn(kTarget, "RCON could not accept a connection; still listening", {{"err", ec.message()}});
      failing = true;
      asio::steady_timer pause(executor, kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    failing = false;
    if (!is_loopback(peer.address())) {
      refusals->warn(kNotLoopback, peer);
      std::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // A strand per session keeps its timer and its reads off each other's
    // threads on a multi-threaded runtime.
    auto strand = asio::make_strand(executor);
    auto waiting = std::make_shared<Waiting>();
    std::optional<Seats::Admitted> seat =
        seats->admit(peer.address(),
                     [strand, waiting] { asio::post(strand, [waiting] { waiting->close(kEvicted, true); }); });
    if (!seat) {
      refusals->warn(kFull, peer);
      std::error_code ignored;
      // Without blocking: a peer that reads nothing must not stall the
      // listener, and the short text fits any socket buffer.
      socket.non_blocking(true, ignored);
      asio::write(socket, asio::buffer(kTooManySessions), ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      continue;
    }
    waiting->free_place = [weak = std::weak_ptr<Seats>(seats), id = seat->id] {
      if (auto held = weak.lock()) held->leave(id, false);
    };
    const std::chrono::milliseconds auth_within =
        seat->overflow ? std::min(context->overflow_grace, context->auth_timeout) : context->auth_timeout;
    asio::co_spawn(strand,
                   serve_connection(std::move(socket), peer, context, clock, Seat(seats, seat->id), std::move(waiting),
                                    refusals, auth_within),
                   asio::detached);
  }
}

}  // namespace

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

void spawn_listener(asio::io_context& io, tcp::endpoint bind, std::shared_ptr<const RconContext> context,
                    std::function<void(const tcp::endpoint&)> bound) {
  asio::co_spawn(
      io,
      [bind, context, bound]() -> awaitable<void> {
        auto failure = co_await listen(bind, context, bound);
        if (failure) log::error("varnok_server::handle", "RCON listener stopped: " + *failure);
      },
      asio::detached);
}

}  // namespace varnok::rcon
