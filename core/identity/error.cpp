/*
 * Turns an identity failure into text and into the general Error. message() picks one sentence by
 * kind and reads only the fields that kind has filled.
 */
#include "core/identity/error.h"

namespace varnok {

std::string IdentityError::message() const {
  switch (kind) {
    case Kind::BadUuid: return "`" + text + "` is not a valid player UUID (expected 64 hex characters)";
    case Kind::BadPublicKey: return "malformed public key";
    case Kind::BadSignature: return "malformed signature";
    case Kind::VerificationFailed: return "signature verification failed";
    case Kind::Entropy: return "could not obtain secure randomness";
    case Kind::KeyFile: return "could not access the identity key file at `" + path.string() + "`";
    case Kind::KeyFileSize:
      return "identity key file at `" + path.string() + "` is " + std::to_string(found) + " bytes, expected 32";
  }
  return "identity error";
}

Error IdentityError::to_error() const {
  // Only this kind has a system error to attach; it goes in as the cause, since message() leaves
  // it out.
  if (kind == Kind::KeyFile) return Error(message(), Error(source.message()));
  return Error(message());
}

}  // namespace varnok
