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

Result<ContentCache, CacheError> ContentCache::open(std::filesystem::path dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return CacheError::io(dir, ec);
  return ContentCache(std::move(dir));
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
  return {};
}

std::vector<ContentHash> ContentCache::missing(std::span<const ContentHash> hashes) const {
  std::vector<ContentHash> out;
  for (const ContentHash& hash : hashes) {
    if (!get(hash)) out.push_back(hash);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace varnok::client::cache
