// The road of a frame's dialog events to the server: the frame's joined list becomes dialog
// event commands, which the in-game frame puts in the session's pending queue with one
// interface click for the frame (at most 256 wait; the flush sends a "closed" always and any
// other event only while its dialog is open).
#pragma once

#include <vector>

#include "client/dialog/state.h"
#include "client/net/events.h"

namespace varnok::client::dialog {

// The commands that carry the events, in order.
std::vector<net::Command> event_commands(EventList events);

}  // namespace varnok::client::dialog
