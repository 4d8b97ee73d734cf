#include "client/cache/content_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.h"
#include "core/log.h"

namespace varnok::client::cache {
namespace {

constexpr std::string_view kTarget = "client::cache";

std::error_code last_error() { return {errno, std::system_category()}; }

// Creates or truncates `path` and writes every byte.
std::error_code write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

// 64 lowercase hexadecimal digits and nothing else.
bool is_asset_name(const std::string& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

CacheError CacheError::io(std::filesystem::path path, std::error_code source) {
  CacheError e;
  e.kind = Kind::Io;
  e.path = std::move(path);
  e.source = source;
  return e;
}

CacheError CacheError::hash_mismatch() {
  CacheError e;
  e.kind = Kind::HashMismatch;
  return e;
}

CacheError CacheError::too_large(uint64_t len) {
  CacheError e;
  e.kind = Kind::TooLarge;
  e.len = len;
  return e;
}

std::string CacheError::message() const {
  switch (kind) {
    case Kind::Io:
      return "content cache at `" + path.string() + "` is unusable";
    case Kind::HashMismatch:
      return "content did not match the hash it was requested by. This is the one part of a server's claim a client "
             "can check for itself, so it is refused rather than decoded.";
    case Kind::TooLarge:
      return "cached item is " + std::to_string(len) + " bytes, over the " + std::to_string(kMaxItemBytes) +
             "-byte limit";
  }
  return "content cache is unusable";
}

Error CacheError::to_error() const {
  if (kind == Kind::Io) return Error(message(), Error(source.message()));
  return Error(message());
}

Result<ContentCache, CacheError> ContentCache::open(std::filesystem::path dir, uint64_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return CacheError::io(dir, ec);
  ContentCache cache(std::move(dir), max_bytes);
  // A directory filled under a larger limit, or by several clients at once.
  cache.trim();
  return cache;
}

std::filesystem::path ContentCache::path_of(const ContentHash& hash) const { return dir_ / hash.to_hex(); }

std::optional<std::vector<uint8_t>> ContentCache::get(const ContentHash& hash) const {
  const std::filesystem::path path = path_of(hash);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  if (size > kMaxItemBytes) {
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  auto text = read_file(path);
  if (!text.ok()) return std::nullopt;
  // The size was checked above, but the file may have grown since: the read
  // is what counts.
  const std::string& bytes = text.value();
  if (bytes.size() <= kMaxItemBytes && ContentHash::of(std::string_view(bytes)) == hash) {
    // Used now: the last to be evicted. A file that cannot be touched only
    // goes out earlier than it might.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ec);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  log::warn(kTarget, "a cached asset does not match its own hash and has been discarded", {{"path", path.string()}});
  std::filesystem::remove(path, ec);
  return std::nullopt;
}

Result<void, CacheError> ContentCache::put(const ContentHash& hash, std::span<const uint8_t> bytes) const {
  if (bytes.size() > kMaxItemBytes) return CacheError::too_large(bytes.size());
  if (ContentHash::of(bytes) != hash) return CacheError::hash_mismatch();
  const std::filesystem::path final_path = path_of(hash);
  std::filesystem::path partial = final_path;
  partial += ".partial";
  if (std::error_code ec = write_whole(partial, bytes)) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return CacheError::io(partial, ec);
  }
  std::error_code ec;
  std::filesystem::rename(partial, final_path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return CacheError::io(final_path, ec);
  }
  trim(final_path);
  return {};
}

void ContentCache::trim(const std::filesystem::path& keep) const {
  struct Held {
    std::filesystem::file_time_type used;
    uint64_t size;
    std::filesystem::path path;
  };
  std::vector<Held> held;
  uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    // Only assets under their final names: a ".partial" may be another
    // client's write in progress.
    if (!is_asset_name(path.filename().string())) continue;
    std::error_code stat;
    const uint64_t size = it->file_size(stat);
    if (stat) continue;
    const auto used = it->last_write_time(stat);
    if (stat) continue;
    total += size;
    held.push_back({used, size, path});
  }
  if (total <= max_bytes_) return;
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return a.used != b.used ? a.used < b.used : a.path < b.path;
  });
  for (const Held& item : held) {
    if (total <= max_bytes_) break;
    if (item.path == keep) continue;
    std::error_code removed;
    if (std::filesystem::remove(item.path, removed)) total -= item.size;
  }
}

std::vector<ContentHash> ContentCache::missing(std::span<const ContentHash> hashes) const {
  // Each distinct hash is read once, however many entries repeat it.
  std::vector<ContentHash> distinct(hashes.begin(), hashes.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<ContentHash> out;
  for (const ContentHash& hash : distinct) {
    if (!get(hash)) out.push_back(hash);
  }
  return out;
}

}  // namespace varnok::client::cache
