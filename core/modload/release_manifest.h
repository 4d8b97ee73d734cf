// The signed release manifest through which the client's updater learns of
// new builds: its fields and rules, the signature check with its key-rotation
// rule, and whether it offers something newer than the running build. Pure: no
// input or output, no state, no logging.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varnok::modload::release {

inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr uint32_t kSupportedSchema = 1;
inline constexpr std::size_t kMaxArtifacts = 16;
inline constexpr std::size_t kMaxUrls = 4;
inline constexpr uint64_t kMaxArtifactBytes = 1073741824;

struct ReleaseManifestError {
  enum class Kind { TooLarge, Unreadable, BadSignature, UnexpectedKey, Schema, Invalid, NotNewer };
  Kind kind = Kind::Unreadable;
  uint64_t size = 0;    // TooLarge
  uint32_t schema = 0;  // Schema
  std::string message;  // Unreadable (the reader's description), Invalid (the whole text)
  std::string offered;  // NotNewer
  std::string installed;

  static ReleaseManifestError too_large(uint64_t size);
  static ReleaseManifestError unreadable(std::string reason);
  static ReleaseManifestError bad_signature();
  static ReleaseManifestError unexpected_key();
  static ReleaseManifestError unsupported_schema(uint32_t schema);
  static ReleaseManifestError invalid(std::string message);
  static ReleaseManifestError not_newer(std::string offered, std::string installed);

  std::string to_string() const;
  Error to_error() const { return Error(to_string()); }
};

struct Artifact {
  std::string target;
  std::string name;
  std::string hash;  // 64 hexadecimal digits, either case
  std::vector<std::string> urls;
  uint64_t size = 0;
};

struct Manifest {
  uint32_t schema = 0;
  std::string channel;
  std::string version;
  std::optional<std::string> commit;
  std::string released;
  uint32_t protocol = 0;
  std::string key;  // 64 hexadecimal digits: the signer's Ed25519 public key
  std::optional<std::string> next_key;
  std::optional<std::string> notes;
  std::vector<Artifact> artifacts;

  // A manifest meeting every rule, or the first rule it breaks. A member
  // given twice anywhere makes the document unreadable.
  static Result<Manifest, ReleaseManifestError> parse(std::span<const uint8_t> document);
  // Parses, then accepts the document only when it is signed (strict Ed25519
  // over its exact bytes) by the trusted key, or by a key whose BLAKE3 hash in
  // hex equals `pinned_next_key` ignoring case.
  static Result<Manifest, ReleaseManifestError> verify(std::span<const uint8_t> document,
                                                       std::span<const uint8_t> signature,
                                                       const std::array<uint8_t, 32>& trusted_key,
                                                       std::optional<std::string_view> pinned_next_key);
  // Succeeds when this manifest offers a version above `running`; a running
  // version that does not read counts as older than anything.
  Result<void, ReleaseManifestError> check_newer(std::string_view running) const;
};

struct ReleaseVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

// Three dot-separated numbers, each one or more digits after an optional "+"
// and fitting 32 bits: "1.2.3", "01.2.3", "+1.2.3"; not "v1.2.3" or "1.2.3-beta".
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Exactly 64 hexadecimal digits (either case) as 32 bytes.
std::optional<std::array<uint8_t, 32>> decode_hex32(std::string_view text);

// The lowercase hex of BLAKE3 over the key's 32 bytes: the pin a manifest
// publishes in `next_key` for the key that is to sign later manifests.
std::string key_pin(const std::array<uint8_t, 32>& key);

}  // namespace varnok::modload::release
