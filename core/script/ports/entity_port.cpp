/*
 * Turns a mount refusal code into its fixed text; the views point at string literals, so they
 * never dangle.
 */
#include "core/script/ports/entity_port.h"

namespace varnok::script {

std::string_view mount_refusal_text(MountRefusal refusal) {
  switch (refusal) {
    case MountRefusal::NotConnected: return "not connected";
    case MountRefusal::NoSuchEntity: return "no such entity";
    case MountRefusal::APlayer: return "a player";
    case MountRefusal::NoCollider: return "no collider";
    case MountRefusal::AnotherDomain: return "another domain";
    case MountRefusal::AlreadyRiding: return "already riding";
    case MountRefusal::Ridden: return "ridden";
  }
  // Reached only by a value that matches no enumerator.
  return "not connected";
}

}  // namespace varnok::script
