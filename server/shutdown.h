// The dedicated server's stop request: SIGINT and SIGTERM (what Ctrl-C and a
// service manager send) become one message on a channel that `main` waits on.
// A second signal while the server is stopping cuts the stop short: the
// operator has chosen a quick end over the rest of the final save.
#pragma once

#include <chrono>

#include "core/sync.h"
#include "server/handle/handle.h"
#include "server/state/sim_control.h"

namespace varnok::shutdown {

struct Signal {};

// Installs the process-wide handler (once per process) and gives the receiving
// end of the stop channel. A handler that cannot be installed is an error: a
// server that could never be stopped in order must not start.
Result<mpsc::Receiver<Signal>> install_signal();

// How often the wait looks at the stop flag between signals.
inline constexpr std::chrono::milliseconds kStopFlagPoll{100};
// How long a stop waits for the simulation to finish its tick before giving up.
inline constexpr std::chrono::seconds kStopGrace{10};

// Blocks until a stop is asked for: a signal on the channel, a channel left
// without senders, or the server's own stop flag (raised by the console's
// `stop` or by a simulation that died), whichever comes first.
void wait_for_stop(mpsc::Receiver<Signal>& signals, const SimControl& control);

// Stops the server and waits for both of its threads; true when both ended
// cleanly. The handle is spent either way.
bool stop_and_join_server(ServerHandle handle);

}  // namespace varnok::shutdown
