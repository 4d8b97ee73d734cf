// Decoding the sounds, pictures, models and model textures a server pushes,
// for one session. A server's tables may name one file many times, and send
// the same tables again: each distinct file is decoded once a session and the
// result shared by every entry that names it. Decodes wait on one bounded
// queue and run a few at a time, each reading its file from the cache only
// when it starts, so nothing large waits in the queue. Decodes run in the
// session total's allocation account, so what they make is counted wherever
// it is kept; a file that takes the total past its limit is refused with the
// entry's notice instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/cache/content_cache.h"
#include "client/net/assets.h"
#include "client/net/content_total.h"
#include "client/net/runtime.h"
#include "core/content_hash.h"
#include "core/wire/content_tables.h"

namespace varnok::client::net {

// Distinct files waiting for a decoder; a table names at most 1,024.
inline constexpr std::size_t kMaxQueuedDecodes = 4096;
// Decodes running at once; each may briefly hold a whole decoded sound.
inline constexpr std::size_t kParallelDecodes = 2;

class PushedDecodes {
 public:
  PushedDecodes(cache::ContentCache cache, EventSender events, Runtime& runtime,
                std::shared_ptr<ContentTotal> total = std::make_shared<ContentTotal>());
  // Drops what waits; a decode already running finishes and posts.
  ~PushedDecodes();
  PushedDecodes(const PushedDecodes&) = delete;
  PushedDecodes& operator=(const PushedDecodes&) = delete;

  // Offer one entry whose file the cache holds. A file missing from the cache
  // when its decode starts is passed over without a word, to be offered again
  // when it arrives.
  void sound(const wire::SoundEntry& entry);
  void picture(const ContentHash& hash);
  void model(const wire::ModelEntry& entry);
  void model_texture(const wire::ModelEntry& entry);


  struct State;

 private:
  std::shared_ptr<State> state_;
  Runtime& runtime_;
};

}  // namespace varnok::client::net
