// One frame of a running session, in its fixed order: the pause handed to a hosted world,
// leaving, the cursor around server dialogs, the network, sound, commands, meshing, the frame's
// movement, the world, the interface and its saves, presenting and the frame trace.
#pragma once

#include "client/app/app.h"
#include "client/program/handler.h"


namespace varnok::client::program {

bool session_frame(ClientHandler& handler, App& app);

// The record the frame's movement takes, from the input held between frames; the look delta
// and a pending teleport are consumed, the held keys stay.
FrameInput take_frame_input(InputState& input);

}  // namespace varnok::client::program
