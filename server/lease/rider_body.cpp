/*
 * Copies a connected player's body and ride into the form the riding code changes, and back again.
 * A caller takes the body with rider_of, works on that copy and hands it to store_rider; until
 * then the player is unchanged.
 */
#include "server/lease/rider_body.h"

namespace varnok {

RiderBody rider_of(const ConnectedPlayer& p) {
  // Filled by position, so the order must match the fields of RiderBody.
  RiderBody body{p.domain, p.chunk, p.body, p.velocity, p.jump_cooldown, p.on_ground, p.fall, p.look[0], {}};
  if (p.riding) {
    const wire::Riding& r = p.riding->riding;
    RideState& ride = body.ride;
    ride.domain = p.riding->domain;
    ride.mount = r.mount;
    ride.collider = Collider{r.width, r.height};
    ride.offset = r.offset;
    ride.velocity = r.velocity;
    ride.mode = r.jump_cooldown;
    ride.on_ground = r.on_ground;
    ride.seat = r.seat;
    ride.chunk = r.chunk;
    ride.speed = r.speed;
    ride.sneak_dismounts = p.riding->sneak_dismounts;
  }
  return body;
}

// The player's domain, fall and look are not written back.
void store_rider(ConnectedPlayer& p, const RiderBody& body) {
  p.chunk = body.chunk;
  p.body = body.offset;
  p.velocity = body.velocity;
  p.jump_cooldown = body.mode;
  p.on_ground = body.on_ground;
  if (!body.ride.riding()) {
    p.riding.reset();
    return;
  }
  const RideState& ride = body.ride;
  // An existing ride is updated in place; only a new one is created.
  if (!p.riding) p.riding.emplace();
  p.riding->domain = *ride.domain;
  p.riding->sneak_dismounts = ride.sneak_dismounts;
  wire::Riding& r = p.riding->riding;
  r.mount = ride.mount;
  r.chunk = ride.chunk;
  r.offset = ride.offset;
  r.velocity = ride.velocity;
  r.on_ground = ride.on_ground;
  r.jump_cooldown = ride.mode;
  r.width = ride.collider.width;
  r.height = ride.collider.height;
  r.speed = ride.speed;
  r.seat = ride.seat;
}

}  // namespace varnok
