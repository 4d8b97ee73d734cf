// The frame statistics the debug overlay and the frame trace show, counted from the time each
// frame really took. The simulation's step is capped (a slow frame does not throw the body
// far); what is measured and shown is not, so a slow client reads as slow.
#pragma once

namespace varnok::client {

class App;

// Counts one frame of `interval` seconds: the smoothed frame rate, the slowest frame of the
// second with its phases, and the second's figures once a whole second has passed.
void count_frame(App& app, float interval);

}  // namespace varnok::client
