#include "server/rcon/listener.h"

#include <atomic>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/log.h"
#include "core/text.h"

namespace varnok::rcon {
namespace {

using asio::awaitable;
using asio::ip::tcp;
constexpr auto use_awaitable = asio::use_awaitable;

constexpr std::string_view kTarget = "varnok_server::rcon";
constexpr size_t kLineLimit = 8192;
constexpr std::string_view kGreeting = "varnok rcon. first line must be: auth <token>\n.\n";
constexpr std::string_view kTooManySessions = "error: too many RCON sessions\n.\n";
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

struct SessionEnd {
  std::optional<std::string> error;  // absent: an orderly end
};

awaitable<void> write_all(tcp::socket& socket, std::string_view bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_awaitable);
}

awaitable<SessionEnd> run_session(tcp::socket& socket, const RconContext& context) {
  auto executor = co_await asio::this_coro::executor;
  bool authenticated = false;
  // An unauthenticated connection is closed after the timeout, which also
  // wakes the pending read with an error.
  auto deadline = std::make_shared<asio::steady_timer>(executor, context.auth_timeout);
  // Set once authenticated or once the session is over: a timer that fired
  // just before then must not touch the socket any more.
  auto settled = std::make_shared<bool>(false);
  deadline->async_wait([&socket, settled](const std::error_code& ec) {
    if (ec || *settled) return;
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
  struct SettleOnExit {
    std::shared_ptr<asio::steady_timer> timer;
    std::shared_ptr<bool> settled;
    ~SettleOnExit() {
      *settled = true;
      timer->cancel();
    }
  } settle_on_exit{deadline, settled};

  std::string buffer;
  auto dynamic = asio::dynamic_buffer(buffer, kLineLimit);
  try {
    co_await write_all(socket, kGreeting);
    for (;;) {
      std::error_code ec;
      size_t n = co_await asio::async_read_until(socket, dynamic, '\n', asio::redirect_error(use_awaitable, ec));
      std::string raw;
      if (ec == asio::error::not_found || n >= kLineLimit) co_return SessionEnd{"RCON line too long"};
      if (ec == asio::error::eof) {
        if (buffer.empty()) co_return SessionEnd{};
        raw = std::move(buffer);  // a last line without its line feed still counts
        buffer.clear();
      } else if (ec) {
        if (!authenticated && !socket.is_open()) co_return SessionEnd{"RCON authentication timed out"};
        co_return SessionEnd{ec.message()};
      } else {
        raw = buffer.substr(0, n);
        dynamic.consume(n);
      }
      std::string decoded = utf8_lossy(raw);
      std::string_view line = trim(decoded);
      if (line.empty()) continue;

      if (!authenticated) {
        if (line.size() >= 5 && line.substr(0, 5) == "auth ") {
          if (token_matches(trim(line.substr(5)), context.token)) {
            authenticated = true;
            *settled = true;
            deadline->cancel();
            co_await write_all(socket, "ok: authenticated\n.\n");
            continue;
          }
          log::warn(kTarget, "RCON authentication failed");
          asio::steady_timer pause(executor, context.auth_failure_delay);
          co_await pause.async_wait(use_awaitable);
          co_await write_all(socket, "error: bad token\n.\n");
          co_return SessionEnd{};
        }
        co_await write_all(socket, "error: authenticate first: auth <token>\n.\n");
        co_return SessionEnd{};
      }

      RconReply reply = run_command(line, context);
      reply.text += "\n.\n";
      co_await write_all(socket, reply.text);
      if (reply.close) co_return SessionEnd{};
    }
  } catch (const std::system_error& e) {
    co_return SessionEnd{e.code().message()};
  }
}

// Counts a session from its accept to its end, wherever the coroutine ends.
class SessionSeat {
 public:
  explicit SessionSeat(std::shared_ptr<std::atomic<uint32_t>> open) : open_(std::move(open)) { open_->fetch_add(1); }
  SessionSeat(SessionSeat&& other) noexcept : open_(std::move(other.open_)) {}
  SessionSeat(const SessionSeat&) = delete;
  SessionSeat& operator=(const SessionSeat&) = delete;
  SessionSeat& operator=(SessionSeat&&) = delete;
  ~SessionSeat() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<uint32_t>> open_;
};

awaitable<void> serve_connection(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<const RconContext> context,
                                 SessionSeat seat) {
  SessionSeat held = std::move(seat);
  SessionEnd end = co_await run_session(socket, *context);
  if (end.error) log::warn(kTarget, "RCON session ended: " + *end.error, {{"peer", text_of(peer)}});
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

  auto open_sessions = std::make_shared<std::atomic<uint32_t>>(0);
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
      log::warn(kTarget, "refused a non-loopback RCON connection", {{"peer", text_of(peer)}});
      std::error_code ignored;
      socket.close(ignored);
      continue;
    }
    if (open_sessions->load() >= context->max_sessions) {
      log::warn(kTarget, "refused an RCON connection: too many sessions",
                {{"peer", text_of(peer)}, {"sessions", static_cast<unsigned long long>(context->max_sessions)}});
      std::error_code ignored;
      // Without blocking: a peer that reads nothing must not stall the
      // listener, and the short text fits any socket buffer.
      socket.non_blocking(true, ignored);
      asio::write(socket, asio::buffer(kTooManySessions), ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      continue;
    }
    // A strand per session keeps its timer and its reads off each other's
    // threads on a multi-threaded runtime.
    asio::co_spawn(asio::make_strand(executor),
                   serve_connection(std::move(socket), peer, context, SessionSeat(open_sessions)), asio::detached);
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
