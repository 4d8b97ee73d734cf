// The HTTPS client of the updater: every request names the build in its user
// agent, is cut off by time limits, and reads its reply in pieces up to a
// limit so that no server can make the client hold more than it expects.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/update/status.h"
#include "core/error.h"

namespace varnok::client::update {

inline constexpr uint64_t kReadPiece = 65536;

struct HttpAgent {
  const UpdateSettings* settings = nullptr;
  // A release download: 15 s for each phase before the body, then the larger
  // of 300 s and a second per 128 KiB for the body. Otherwise 15 s in all.
  bool download = false;
  uint64_t expected_size = 0;
};

HttpAgent http_agent(const UpdateSettings& settings, bool download, uint64_t expected_size);

// GETs `url` and gives its body of at most `limit` bytes. `on_piece` hears the
// total after every piece that keeps it within the limit. Failures: Fetch
// "could not reach {url}: {why}" before the body, Fetch "the download stopped:
// {why}" during it, Rejected "{url} sent more than the {limit} bytes it was
// supposed to".
Result<std::string, UpdateError> get_bounded(const HttpAgent& agent, const std::string& url, uint64_t limit,
                                             const std::function<void(uint64_t)>& on_piece = {});

}  // namespace varnok::client::update
