// The road of a frame's dialog events to the server: the frame's joined list becomes dialog
// event commands in the session's pending queue (at most 256 wait; the flush sends a "closed"
// always and any other event only while its dialog is open).
#pragma once

#include <vector>

#include "client/dialog/state.h"
#include "client/net/events.h"

namespace varnok::client {
class App;
}

namespace varnok::client::dialog {

// The commands that carry the events, in order.
std::vector<net::Command> event_commands(EventList events);

// Hands the frame's events to the session's pending queue; answers whether there were any, in
// which case the caller plays the interface click once for the frame, however many there were.
bool queue_frame_events(App& app, EventList events);

}  // namespace varnok::client::dialog
