// The limits every decoded message must pass before anything acts on it: the
// server checks each client message, the client each server message. Texts
// are bounded by their bytes, lists by their entries, floats must be finite
// and in range, and 27-bit masks and 27-cell lists must agree. The checks
// only read the message and stop at the first broken rule.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/wire/atmosphere.h"
#include "core/wire/client_message.h"
#include "core/wire/error.h"
#include "core/wire/server_message.h"

namespace varnok::wire {

// The farthest apart a bolt's two ends may be, squared: 4096 blocks.
inline constexpr double kBoltMaxSquaredLength = 4096.0 * 4096.0;

// Whether a bolt's ends are close enough. The one measure of a bolt's length:
// the side that shortens bolts and the side that checks them must round alike,
// or a bolt cut to the limit could fail the check by a rounding error.
inline bool bolt_length_fits(const Vec3d& from, const Vec3d& to) {
  const double dx = to[0] - from[0];
  const double dy = to[1] - from[1];
  const double dz = to[2] - from[2];
  return dx * dx + dy * dy + dz * dz <= kBoltMaxSquaredLength;
}

// Succeeds, or gives the first broken limit: `FieldTooLarge` with the field's
// name (len and max 0 for a value out of range), or `Invalid` for a dialog
// shape whose cells disagree with its mask and for a display name holding a
// control or text-direction character.
Result<void, WireError> check_client_message(const ClientMessage& message);

// The client's check of what the server sent; the same forms of failure, with
// `Invalid` for material, dialog and ability problems.
Result<void, WireError> check_server_message(const ServerMessage& message);

// Every field of a particle burst inside its range (the colour, collide flag
// and picture are not looked at).
bool burst_in_range(const ParticleBurst& burst);
// Both ends finite and within 64096 blocks of the origin on each axis, at most
// 4096 blocks apart, and the colour, width, branches and ticks in range.
bool bolt_in_range(const LightningBolt& bolt);
// Every field of a cloud deck inside its range.
bool clouds_in_range(const CloudDeckSpec& deck);

// Whether a display name holds a character that may not appear in one: a C0
// or C1 control, DEL, or a bidirectional embedding, override or isolate
// (U+202A..U+202E, U+2066..U+2069). The name must be valid UTF-8.
bool has_forbidden_name_character(std::string_view name);

}  // namespace varnok::wire
