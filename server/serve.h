// The dedicated server's life once its options are known: start the world,
// run it until a stop is asked for (a signal, the console's `stop`, or a
// simulation that died), stop it and say whether it ended cleanly.
#pragma once

#include "core/error.h"
#include "server/handle/options.h"

namespace varnok {

// Fails when the server cannot start, when no stop handler can be installed
// (the server is then stopped again before anything else happens), or when
// the stop was not clean. Logs under the target "server".
Result<void> serve_until_stopped(const ServerOptions& options);

}  // namespace varnok
