// The error of player UUIDs, public keys, the identity key file and login
// proofs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/error.h"

namespace varnok {

struct IdentityError {
  enum class Kind : uint8_t {
    BadUuid,             // text
    BadPublicKey,        //
    BadSignature,        //
    VerificationFailed,  //
    Entropy,             //
    KeyFile,             // path, source
    KeyFileSize,         // path, found
  };

  Kind kind = Kind::BadPublicKey;
  std::string text;
  std::filesystem::path path;
  std::error_code source;
  uint64_t found = 0;

  static IdentityError bad_uuid(std::string text) {
    IdentityError e = of(Kind::BadUuid);
    e.text = std::move(text);
    return e;
  }
  static IdentityError bad_public_key() { return of(Kind::BadPublicKey); }
  static IdentityError bad_signature() { return of(Kind::BadSignature); }
  static IdentityError verification_failed() { return of(Kind::VerificationFailed); }
  static IdentityError entropy() { return of(Kind::Entropy); }
  static IdentityError key_file(std::filesystem::path path, std::error_code source) {
    IdentityError e = of(Kind::KeyFile);
    e.path = std::move(path);
    e.source = source;
    return e;
  }
  static IdentityError key_file_size(std::filesystem::path path, uint64_t found) {
    IdentityError e = of(Kind::KeyFileSize);
    e.path = std::move(path);
    e.found = found;
    return e;
  }

  // The error's own text, without its cause.
  std::string message() const;
  // `KeyFile` carries the operating-system error as its cause.
  Error to_error() const;

  friend bool operator==(const IdentityError&, const IdentityError&) = default;

 private:
  static IdentityError of(Kind kind) {
    IdentityError e;
    e.kind = kind;
    return e;
  }
};

}  // namespace varnok
