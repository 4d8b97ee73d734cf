// The settings a session saves and hands back when it ends.
#pragma once

#include "client/config/config.h"

namespace varnok::client {

class App;

// The session's copy of the client's settings with the volumes its sound plays at now: the
// settings panel moves only the sound's volumes.
config::Config settings_to_save(const App& app);

}  // namespace varnok::client
