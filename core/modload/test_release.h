// Test helper: release manifests as JSON text, written with the fields a test
// cares about, and signed by one-byte-seed keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/text.h"

namespace varnok::modload::testing {

inline std::string hex(std::span<const uint8_t> bytes) { return hex_lower(bytes); }

inline ed25519::SigningKey release_key(uint8_t n) {
  ed25519::Seed seed{};
  seed.fill(n);
  return ed25519::SigningKey::from_seed(seed);
}

struct ArtifactText {
  std::string target = "x86_64-unknown-linux-gnu";
  std::string name = "build.zip";
  std::string hash = std::string(64, 'a');
  std::vector<std::string> urls = {"https://example.invalid/build.zip"};
  std::string size = "1000";

  std::string json() const {
    std::string list;
    for (const auto& url : urls) list += (list.empty() ? "\"" : ", \"") + url + "\"";
    return "{\"target\": \"" + target + "\", \"name\": \"" + name + "\", \"hash\": \"" + hash + "\", \"urls\": [" +
           list + "], \"size\": " + size + "}";
  }
};

struct ManifestText {
  std::string schema = "1";
  std::string version = "0.5.0";
  std::string key = std::string(64, '0');
  std::string next_key = "null";
  std::vector<ArtifactText> artifacts = {ArtifactText{}};
  std::string extra;  // more members, written last (each with a leading comma)

  std::string json() const {
    std::string list;
    for (const auto& a : artifacts) list += (list.empty() ? "" : ", ") + a.json();
    return "{\"schema\": " + schema + ", \"channel\": \"stable\", \"version\": \"" + version +
           "\", \"commit\": null, \"released\": \"2026-12-01\", \"protocol\": 90, \"key\": \"" + key +
           "\", \"next_key\": " + next_key + ", \"notes\": \"fixes\", \"artifacts\": [" + list + "]" + extra + "}";
  }
};

inline std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The manifest with `key` set to the signer's public key, and its signature.
struct SignedManifest {
  std::string document;
  ed25519::Signature signature;
};

inline SignedManifest sign_manifest(ManifestText text, const ed25519::SigningKey& signer) {
  text.key = hex(signer.public_key());
  SignedManifest out{text.json(), {}};
  out.signature = signer.sign(bytes_of(out.document));
  return out;
}

}  // namespace varnok::modload::testing
