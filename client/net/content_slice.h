// Joining pushed assets from the compressed slices the server sends, and the
// per-session record of what is half-joined and what has arrived.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/cache/content_cache.h"
#include "client/texture/decode.h"
#include "core/content_hash.h"
#include "core/error.h"
#include "core/wire/content_tables.h"
#include "core/wire/server_message.h"

namespace varnok::client::net {

// Owned by one session.
struct ContentAssets {
  // The last material table's entries whose textures are still to be built.
  std::vector<wire::MaterialEntry> materials;
  // Bytes joined so far for assets whose slices are still arriving.
  std::map<ContentHash, std::vector<uint8_t>> partial;
  // Complete assets, until the session has taken them: a block texture is
  // decoded as soon as it is here, and nothing waits whole for the join.
  std::map<ContentHash, std::vector<uint8_t>> arrived;
  // Block textures decoded as they arrived, each brought down to the 16x16
  // the atlas keeps (or the decoder's reason it is unusable), for the session:
  // however large a server's textures, what waits for the join is small.
  std::map<ContentHash, Result<texture::Image, std::string>> textures;
};

enum class SliceOutcome : uint8_t { Incomplete, Complete };

// The bytes all half-joined assets may hold together. The server sends one
// asset after another, so two of the largest leave room to spare.
inline constexpr uint64_t kMaxPartialBytes = 2 * cache::kMaxItemBytes;

// Takes one slice: decompresses it, appends it to its asset's bytes and, once
// they reach the announced total, checks them against the hash, stores them in
// the cache and moves them to `arrived`. A failure is a whole sentence for the
// player; the session goes on without that asset. A slice may decompress to no
// more than the total minus the bytes already held, so a small slice cannot
// make the client allocate more than the asset it claims to belong to; and an
// asset whose slice would take all half-joined assets past kMaxPartialBytes
// is discarded.
Result<SliceOutcome, std::string> accept_content_slice(ContentAssets& assets, const cache::ContentCache& cache,
                                                       const wire::ServerMessage::ContentChunk& chunk);

}  // namespace varnok::client::net
