// The frame update's steps that belong to the scene.
// Each runs at its place in App::prepare_render; until its work is built it
// leaves the frame as it is.
#include "client/app/app.h"

namespace varnok::client {

// Builds the frame's scene (figures, particles, the camera on the body),
// interpolated `fraction` of a movement step on.
void App::frame_scene(float fraction, float dt) { prepare_scene(fraction, dt); }

}  // namespace varnok::client
