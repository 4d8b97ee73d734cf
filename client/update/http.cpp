/*
 * Performs one blocking GET with libcurl and gives back the body or the reason it ended.
 * get_bounded keeps a Transfer on its stack and passes it to both callbacks, which
 * curl_easy_perform calls on the same thread, so its fields need no lock. A callback stops the
 * transfer through its return value and leaves a flag behind. get_bounded reads those flags to
 * tell its own stops from curl's errors.
 */
#include "client/update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace varnok::client::update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPhaseLimit = std::chrono::seconds(15);
// Caps the memory reserved up front; a longer body grows as its pieces arrive.
constexpr uint64_t kReserveCap = 8 * 1024 * 1024;
constexpr uint64_t kBodyBytesPerSecond = 131072;

void init_curl_once() {
  static std::once_flag once;
  // Several updater threads may get here together, and the global setup must run once, before any
  // handle exists.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpAgent* agent = nullptr;
  CURL* curl = nullptr;
  uint64_t limit = 0;
  const std::function<void(uint64_t)>* on_piece = nullptr;
  std::string body;
  bool body_started = false;
  bool over_limit = false;
  bool timed_out = false;
  bool abandoned = false;
  Clock::time_point started = Clock::now();
  Clock::time_point body_since{};
};

size_t on_write(char* data, size_t one, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = one * count;
  if (!t.body_started) {
    t.body_started = true;
    t.body_since = Clock::now();
  }
  // The body never exceeds the limit, so the subtraction cannot wrap, while adding `n` to the size
  // could. With a limit of 100 and 90 bytes held, 10 more pass and 11 stop the transfer without
  // being appended.
  if (n > t.limit - t.body.size()) {
    t.over_limit = true;
    return 0;  // aborts the transfer
  }
  t.body.append(data, n);
  if (*t.on_piece) (*t.on_piece)(t.body.size());
  return n;
}

std::chrono::seconds body_limit(uint64_t size) {
  // Rounds up without an addition that could overflow: 131073 bytes count as 2 s. The 300 s floor
  // holds up to 39321600 bytes; 104857600 bytes get 800 s.
  const uint64_t by_size = size / kBodyBytesPerSecond + (size % kBodyBytesPerSecond != 0 ? 1 : 0);
  return std::chrono::seconds(std::max<uint64_t>(300, by_size));
}

// Every transfer ends when the program does. Downloads have no overall limit; each phase gets
// its own instead.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  // curl calls this about once a second even when no data flows, so a stalled transfer notices the
  // flag too.
  if (update_threads_abandoned()) {
    t.abandoned = true;
    return 1;
  }
  if (!t.agent->download) return 0;
  const auto now = Clock::now();
  if (t.body_started) {
    t.timed_out = now - t.body_since > body_limit(t.agent->expected_size);
  } else {
    curl_off_t connected_us = 0;
    // The time from the start to the end of the TLS handshake, zero until then. With a handshake
    // done after 2 s, a reply without a body is cut off once 32 s have passed.
    curl_easy_getinfo(t.curl, CURLINFO_APPCONNECT_TIME_T, &connected_us);
    // Connecting has curl's own limit; then sending the request and the
    // reply's head each get 15 s.
    const auto since = t.started + std::chrono::microseconds(connected_us);
    t.timed_out = connected_us > 0 && now - since > 2 * kPhaseLimit;
  }
  return t.timed_out ? 1 : 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

HttpAgent http_agent(const UpdateSettings& settings, bool download, uint64_t expected_size) {
  return HttpAgent{&settings, download, expected_size};
}

Result<std::string, UpdateError> get_bounded(const HttpAgent& agent, const std::string& url, uint64_t limit,
                                             const std::function<void(uint64_t)>& on_piece) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return UpdateError::fetch("could not reach " + url + ": the HTTPS client could not start");
  Transfer t;
  t.agent = &agent;
  t.curl = curl.get();
  t.limit = limit;
  t.on_piece = &on_piece;
  t.body.reserve(static_cast<size_t>(std::min(limit, kReserveCap)));

  char detail[CURL_ERROR_SIZE] = {};
  const std::string user_agent = "Varnok/" + agent.settings->version;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  // No signals from curl: it runs on a thread of its own. The SIGPIPE that a TLS write to a
  // closed connection raises is ignored by the whole program (process::ignore_broken_pipes), so
  // such a write fails as an error of the transfer.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Turns an HTTP status of 400 or above into an error, so that an error page is not returned as
  // the body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (agent.settings->ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, agent.settings->ca_file->c_str());
  // Progress reports are off by default, and on_progress would then never be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (agent.download) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kPhaseLimit.count() * 1000));
  } else {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(kPhaseLimit.count() * 1000));
  }

  const CURLcode code = curl_easy_perform(c);
  // The flags come before `code`, because curl reports these stops only as an aborted callback or
  // a failed write. For the same reason a time limit of our own borrows curl's timeout text below.
  if (t.abandoned) return UpdateError::abandoned();
  if (t.over_limit)
    return UpdateError::rejected(url + " sent more than the " + std::to_string(limit) +
                                 " bytes it was supposed to");
  if (code != CURLE_OK) {
    std::string why = t.timed_out ? curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)
                                  : (detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code));
    if (t.body_started) return UpdateError::fetch("the download stopped: " + why);
    return UpdateError::fetch("could not reach " + url + ": " + why);
  }
  return std::move(t.body);
}

}  // namespace varnok::client::update
