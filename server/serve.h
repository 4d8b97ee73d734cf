// The dedicated server's life once its options are known: start the world,
// run it until a stop is asked for (a signal, the console's `stop`, or a
// simulation that died), stop it and say whether it ended cleanly.
#pragma once

#include <functional>

#include "core/error.h"
#include "server/handle/options.h"
#include "server/tick/tick.h"

namespace varnok {

// Fails when the server cannot start, when no stop handler can be installed
// (the server is then stopped again before anything else happens), or when
// the stop was not clean. Logs under the target "server".
// A stop that does not get the simulation out of its tick loop within
// `shutdown::kStopGrace`, or a second signal while stopping, ends the process
// with status 1 and the unclean-stop text. `phase_probe` sees every tick
// phase (for tests).
Result<void> serve_until_stopped(const ServerOptions& options, std::function<void(tick::Phase)> phase_probe = {});

}  // namespace varnok
