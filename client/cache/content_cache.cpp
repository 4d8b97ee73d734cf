/*
 * Keeps pushed assets as files in one directory and keeps a shared byte total in step with them,
 * so that a store need not walk the directory to learn whether it is over the limit. Opening sets
 * that total from a walk; later stores and discards adjust it, and a trim replaces it with what
 * its own walk found. Reads hash the content before returning it and refresh the file's
 * modification time, which is the order in which trimming deletes. The mutex guards the total
 * alone, and no file work is done while it is held.
 */
#include "client/cache/content_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/files.h"
#include "core/log.h"

namespace varnok::client::cache {
namespace {

constexpr std::string_view kTarget = "client::cache";
// A write takes a moment: a ".partial" file untouched this long is a leftover, not a write in
// progress.
constexpr auto kPartialLeftOver = std::chrono::minutes(1);

// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Creates or truncates `path` and writes every byte.
std::error_code write_whole(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  // One write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at
  // offset 4 with 6 left. Empty input skips the loop and leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may set errno itself.
      const std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    done += static_cast<std::size_t>(n);
  }
  // A close can report a write error that came late, so its result counts as part of the write.
  if (::close(fd) != 0) return last_error();
  return {};
}

// 64 lowercase hexadecimal digits and nothing else.
bool is_asset_name(const std::string& name) {
  if (name.size() != 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An asset's name with ".partial" after it: a write not yet renamed into place.
bool is_partial_name(const std::string& name) {
  constexpr std::string_view kSuffix = ".partial";
  // The suffix test comes first, so the subtraction cannot wrap for a name shorter than the
  // suffix.
  return name.ends_with(kSuffix) && is_asset_name(name.substr(0, name.size() - kSuffix.size()));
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
  // The message names only the path; the system's reason travels as the cause.
  if (kind == Kind::Io) return Error(message(), Error(source.message()));
  return Error(message());
}

Result<ContentCache, CacheError> ContentCache::open(std::filesystem::path dir, uint64_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return CacheError::io(dir, ec);
  // `dir` is moved from here on, so the walk below uses `cache.dir_`.
  ContentCache cache(std::move(dir), max_bytes);
  const auto left_over_before = std::filesystem::file_time_type::clock::now() - kPartialLeftOver;
  uint64_t total = 0;
  for (std::filesystem::directory_iterator it(cache.dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from `ec`, which ends the loop: an entry that vanishes during the walk is left
    // out and the walk goes on.
    std::error_code stat;
    if (is_partial_name(name)) {
      const auto written = it->last_write_time(stat);
      if (!stat && written < left_over_before) std::filesystem::remove(it->path(), stat);
      continue;
    }
    if (!is_asset_name(name)) continue;
    const uint64_t size = it->file_size(stat);
    if (!stat) total += size;
  }
  // Set without the lock, as no copy of this cache exists yet to share the tally.
  cache.tally_->bytes = total;
  // A directory filled under a larger limit, or by several clients at once.
  if (total > max_bytes) cache.trim();
  return cache;
}

uint64_t ContentCache::total_bytes() const {
  std::lock_guard lock(tally_->mutex);
  return tally_->bytes;
}

void ContentCache::forget(uint64_t size) const {
  std::lock_guard lock(tally_->mutex);
  // Clamped because the total is unsigned: taking 30 off a total of 20 gives 0 instead of
  // wrapping.
  tally_->bytes -= std::min(tally_->bytes, size);
}

std::filesystem::path ContentCache::path_of(const ContentHash& hash) const { return dir_ / hash.to_hex(); }

std::optional<std::vector<uint8_t>> ContentCache::get(const ContentHash& hash) const {
  const std::filesystem::path path = path_of(hash);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  // Tested before the read, so an oversized file is never loaded just to be refused.
  if (size > kMaxItemBytes) {
    // `remove` returns true only when it deleted a file, so one that was already gone is not taken
    // off the total here.
    if (std::filesystem::remove(path, ec)) forget(size);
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
  if (std::filesystem::remove(path, ec)) forget(size);
  return std::nullopt;
}

Result<void, CacheError> ContentCache::put(const ContentHash& hash, std::span<const uint8_t> bytes) const {
  // The cheap size test spares hashing input that would be refused anyway.
  if (bytes.size() > kMaxItemBytes) return CacheError::too_large(bytes.size());
  if (ContentHash::of(bytes) != hash) return CacheError::hash_mismatch();
  const std::filesystem::path final_path = path_of(hash);
  // The partial file sits beside its final name, so the rename stays within one directory and can
  // replace the old file in a single step.
  std::filesystem::path partial = final_path;
  partial += ".partial";
  if (std::error_code ec = write_whole(partial, bytes)) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return CacheError::io(partial, ec);
  }
  std::error_code ec;
  // The same asset may be there already (stored by another client, or damaged): the rename
  // replaces it, and the total counts only the difference.
  const std::uintmax_t replaced = std::filesystem::file_size(final_path, ec);
  // On failure `file_size` returns the largest value, not zero, so a first store has to be told
  // apart by `ec`.
  const uint64_t before = ec ? 0 : replaced;
  std::filesystem::rename(partial, final_path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return CacheError::io(final_path, ec);
  }
  bool over = false;
  {
    std::lock_guard lock(tally_->mutex);
    // With a total of 20, storing a 10-byte asset over its 10-byte copy gives 20 - 10 + 10 = 20.
    tally_->bytes = tally_->bytes - std::min(tally_->bytes, before) + bytes.size();
    over = tally_->bytes > max_bytes_;
  }
  // Called after the lock's scope has ended: `trim` takes the same mutex, which is not recursive.
  if (over) trim(final_path);
  return {};
}

// An empty `keep` equals no path in the directory, so every asset may then go.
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
  if (total > max_bytes_) {
    std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
      // Equal times fall back to the path, which makes the order of deletion definite.
      return a.used != b.used ? a.used < b.used : a.path < b.path;
    });
    for (const Held& item : held) {
      if (total <= max_bytes_) break;
      // The kept asset's size stays in `total`, so older or newer ones go in its place; if it
      // alone exceeds the limit, the total ends above it.
      if (item.path == keep) continue;
      std::error_code removed;
      // Only a deletion that succeeded lowers the total; otherwise the loop moves on to the next
      // oldest. With four 10-byte assets and a limit of 30, one deletion is enough.
      if (std::filesystem::remove(item.path, removed)) total -= item.size;
    }
  }
  std::lock_guard lock(tally_->mutex);
  tally_->bytes = total;
}

std::vector<ContentHash> ContentCache::missing(std::span<const ContentHash> hashes) const {
  // Each distinct hash is read once, however many entries repeat it.
  std::vector<ContentHash> distinct(hashes.begin(), hashes.end());
  // `unique` drops only neighbouring repeats, so the sort must come first; it also gives the
  // ascending result.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<ContentHash> out;
  for (const ContentHash& hash : distinct) {
    // This is a full read with its side effects: assets found are marked as used, and damaged ones
    // are deleted and listed as missing.
    if (!get(hash)) out.push_back(hash);
  }
  return out;
}

}  // namespace varnok::client::cache
