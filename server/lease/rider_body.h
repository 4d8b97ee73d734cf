// A connected player's body in the shape riding works on, and back: the
// players map keeps the ride as the client sees it, the riding code as the
// mount's body it moves.
#pragma once

#include "server/lease/ride.h"
#include "server/state/players.h"

namespace varnok {

RiderBody rider_of(const ConnectedPlayer& player);
// Writes the body back; a ride begun or ended on `body` is begun or ended on
// the player.
void store_rider(ConnectedPlayer& player, const RiderBody& body);

}  // namespace varnok
