// Pushed assets on disk, one file per asset named by its content hash. A file
// is trusted only after it hashes to its own name again, so a damaged or
// planted file is discarded and asked for anew rather than decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/content_hash.h"
#include "core/error.h"

namespace varnok::client::cache {

// The largest asset the cache holds; exactly this many bytes are accepted.
inline constexpr uint64_t kMaxItemBytes = 16777216;
// What the whole directory may hold. A server sends one connection at most
// 512 MiB of content, so this keeps the largest world's several times over;
// beyond it the assets used longest ago are deleted first.
inline constexpr uint64_t kMaxCacheBytes = uint64_t{2} << 30;

struct CacheError {
  enum class Kind : uint8_t {
    Io,            // `path`, `source`
    HashMismatch,  //
    TooLarge,      // `len`
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;
  std::error_code source;
  uint64_t len = 0;

  static CacheError io(std::filesystem::path path, std::error_code source);
  static CacheError hash_mismatch();
  static CacheError too_large(uint64_t len);

  std::string message() const;
  // With the operating system's error as the cause of an Io failure.
  Error to_error() const;
};

// Copies share one running total of the directory's assets.
class ContentCache {
 public:
  // Creates the directory and its parents when missing. The one walk of the directory: it
  // deletes the ".partial" files a write cut short left behind (none written to within the
  // last minute, which may be another client's write in progress), counts the assets, and
  // trims to the limit.
  static Result<ContentCache, CacheError> open(std::filesystem::path dir, uint64_t max_bytes = kMaxCacheBytes);

  const std::filesystem::path& dir() const { return dir_; }
  // Where the asset of `hash` lives: the directory and its 64 hex digits.
  std::filesystem::path path_of(const ContentHash& hash) const;

  // The asset's bytes when a file of at most kMaxItemBytes under its name
  // hashes to that name. Never fails: anything else reads as absent, and an
  // oversized or damaged file is deleted on the way. A file found counts as
  // used now (its modification time is the cache's record of use).
  std::optional<std::vector<uint8_t>> get(const ContentHash& hash) const;

  // Stores `bytes` under `hash` after checking both the size and the hash.
  // The bytes go to "<hex>.partial" first and are renamed into place, so a
  // reader never finds half an asset under its final name. Then, when the
  // running total is past the limit, the assets used longest ago are deleted
  // until it fits; the one just stored stays.
  Result<void, CacheError> put(const ContentHash& hash, std::span<const uint8_t> bytes) const;

  // Deletes the assets used longest ago (any but `keep`) until the directory
  // holds at most the limit; walks the directory and sets the total from it.
  void trim(const std::filesystem::path& keep = {}) const;
  uint64_t max_bytes() const { return max_bytes_; }
  // The bytes of the assets this cache knows the directory to hold.
  uint64_t total_bytes() const;

  // The hashes of `hashes` that `get` does not find, ascending, each once.
  std::vector<ContentHash> missing(std::span<const ContentHash> hashes) const;

 private:
  struct Tally {
    std::mutex mutex;
    uint64_t bytes = 0;
  };
  ContentCache(std::filesystem::path dir, uint64_t max_bytes)
      : dir_(std::move(dir)), max_bytes_(max_bytes), tally_(std::make_shared<Tally>()) {}
  // Takes a deleted asset of `size` bytes off the total.
  void forget(uint64_t size) const;

  std::filesystem::path dir_;
  uint64_t max_bytes_ = kMaxCacheBytes;
  std::shared_ptr<Tally> tally_;
};

}  // namespace varnok::client::cache
