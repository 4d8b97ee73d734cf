/*
 * Builds the errors that end a start and words them. Each factory sets the kind and the fields
 * message() reads for it, so a new kind needs both a factory and a case there; to_error() then
 * puts the cause, if there is one, beneath that message.
 */
#include "server/handle/options.h"

#include <utility>

namespace varnok {
namespace {

// An error that carries its own text: the start's error shows that text and
// keeps the error's causes.
StartError own_text(StartError::Kind kind, Error error) {
  StartError e;
  e.kind = kind;
  e.text = error.message();
  // Takes the inner cause alone: keeping the whole error would make to_error() show its text
  // twice, once as the message and once as the cause.
  if (error.cause()) e.cause = *error.cause();
  return e;
}

// An error whose text is its variant's own; what went wrong stays in the cause.
StartError caused(StartError::Kind kind, Error cause) {
  StartError e;
  e.kind = kind;
  e.cause = std::move(cause);
  return e;
}

}  // namespace

StartError StartError::store(std::filesystem::path database, Error cause) {
  StartError e = caused(Kind::Store, std::move(cause));
  e.path = std::move(database);
  return e;
}

StartError StartError::certificate(Error cert_error) { return own_text(Kind::Certificate, std::move(cert_error)); }

StartError StartError::identities(Error cause) { return caused(Kind::Identities, std::move(cause)); }

StartError StartError::endpoint(Error endpoint_error) { return own_text(Kind::Endpoint, std::move(endpoint_error)); }

StartError StartError::mods(Error cause) { return caused(Kind::Mods, std::move(cause)); }

// Both ids have the same type, so swapped arguments would compile and blame the wrong side; the
// engine's comes first.
StartError StartError::material_mismatch(std::string name, uint64_t engine_id, uint64_t vm_id) {
  StartError e;
  e.kind = Kind::MaterialMismatch;
  e.material = std::move(name);
  e.engine_id = engine_id;
  e.vm_id = vm_id;
  return e;
}

// The context is a thread's name put into a sentence: `simulation` reads `could not start the
// simulation thread`.
StartError StartError::thread(std::string context, Error cause) {
  StartError e = caused(Kind::Thread, std::move(cause));
  e.text = std::move(context);
  return e;
}

std::string StartError::message() const {
  switch (kind) {
    case Kind::Store: return "world database at `" + path.string() + "`";
    case Kind::Certificate:
    case Kind::Endpoint: return text;
    case Kind::Identities: return "could not load the identity registry";
    case Kind::Mods: return "could not load mods";
    case Kind::MaterialMismatch:
      return "material `" + material + "` was assigned id " + std::to_string(engine_id) + " by the engine but " +
             std::to_string(vm_id) + " by the script VM — every block this mod places would be the wrong material";
    case Kind::Thread: return "could not start the " + text + " thread";
  }
  // Reached only by a value outside the enum, as each listed kind returns above.
  return {};
}

Error StartError::to_error() const { return cause ? Error(message(), *cause) : Error(message()); }

}  // namespace varnok
