// The frame update's steps that belong to the weather effects and the scene.
// Each runs at its place in App::prepare_render; until its work is built it
// leaves the frame as it is.
#include "client/app/app.h"

namespace varnok::client {

// Ages the lightning flashes by dt (dropping the spent ones) and answers the
// light they add: no flash, no light.
FlashLight App::frame_flashes(float /*dt*/) { return FlashLight{}; }

// Builds the frame's scene (figures, particles, the camera on the body),
// interpolated `fraction` of a movement step on.
void App::frame_scene(float fraction, float dt) { prepare_scene(fraction, dt); }

}  // namespace varnok::client
