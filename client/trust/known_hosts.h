// The servers this client has met, each pinned to the fingerprint of the
// certificate it presented the first time (trust on first use). A server whose
// certificate later differs is refused until its pin is removed: by hand, or by
// the player forgetting the server on the front screen.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.h"

namespace varnok::client::trust {

using Fingerprint = std::array<uint8_t, 32>;

// 64 lowercase hexadecimal digits, first byte first, high digit first.
std::string hex_digest(const Fingerprint& bytes);

// The store's file could not be read or written. A file that exists but cannot
// be read is refused rather than treated as empty: an empty store would trust
// any certificate and its next save would drop every pin.
struct KnownHostsError {
  // The file, or the directory that could not be created.
  std::filesystem::path path;
  std::error_code io;

  // "known-hosts file `<path>` is unusable"
  std::string message() const;
  // With the operating system's error as the cause.
  Error to_error() const;
};

class KnownHosts {
 public:
  // The file's entries; a missing file is an empty store. A file that exists
  // but cannot be read, or is not UTF-8 text, fails. Lines that hold no
  // fingerprint are skipped (with a warning when a second field is there but is
  // not 64 hexadecimal digits).
  static Result<KnownHosts, KnownHostsError> load(const std::filesystem::path& path);
  // An empty store that saves to `path`.
  static KnownHosts empty(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  // Keyed by the address text ("127.0.0.1:47811", "[::1]:47811"), compared
  // byte for byte; ordered by those bytes.
  const std::map<std::string, Fingerprint, std::less<>>& entries() const { return entries_; }

  std::optional<Fingerprint> lookup(std::string_view address) const;
  // Adds the address, or replaces its fingerprint.
  void insert(std::string address, const Fingerprint& fingerprint);
  // Drops the address's pin; false when it had none.
  bool remove(std::string_view address);

  // The whole file: the 256-byte header, then "<address> <hex>\n" per entry.
  std::string render() const;
  // Writes `render()` through a temporary file renamed over the old one, so a
  // crash leaves the old file or the new one. Creates the parent directory.
  Result<void, KnownHostsError> save() const;

 private:
  explicit KnownHosts(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  std::map<std::string, Fingerprint, std::less<>> entries_;
};

}  // namespace varnok::client::trust
