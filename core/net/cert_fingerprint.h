// The fingerprint that identifies a server's certificate: clients pin it on
// their first connection, and it goes into the greeting and the login proof.
// Server and client compute it with this one function.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/crypto.h"

namespace varnok::cert {

// Hashed ahead of the certificate, so the digest can never match a BLAKE3
// digest made for another purpose. Changing it changes every fingerprint.
inline constexpr std::string_view kFingerprintTag = "varnok:server-cert:v1";
static_assert(kFingerprintTag.size() == 21);

using Fingerprint = blake3::Digest;

// BLAKE3 (plain mode) of the tag followed by the certificate's DER bytes.
inline Fingerprint fingerprint(std::span<const uint8_t> certificate_der) {
  return blake3::hash_tagged(kFingerprintTag, certificate_der);
}

}  // namespace varnok::cert
