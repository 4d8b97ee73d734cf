// Test helper: fixed Ed25519 keys made from one-byte seeds, and raw-byte
// helpers for building or tampering with keys and signatures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.h"
#include "core/identity/uuid.h"

namespace varnok::testing {

struct TestKey {
  ed25519::SigningKey signer;
  identity::PublicKey pub;

  ed25519::Signature sign(std::span<const uint8_t> message) const { return signer.sign(message); }
};

// A different key for every `n`.
inline TestKey test_key(uint8_t n) {
  ed25519::Seed seed{};
  seed.fill(n);
  ed25519::SigningKey signer = ed25519::SigningKey::from_seed(seed);
  auto pub = identity::public_key_from_bytes(signer.public_key());
  if (!pub.ok()) std::abort();
  return TestKey{signer, pub.value()};
}

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline identity::PublicKey key_from_hex(std::string_view hex) {
  auto key = identity::public_key_from_bytes(from_hex(hex));
  if (!key.ok()) std::abort();
  return key.value();
}

}  // namespace varnok::testing
