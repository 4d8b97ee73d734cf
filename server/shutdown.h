// The dedicated server's stop request: SIGINT and SIGTERM (what Ctrl-C and a
// service manager send) become one message on a channel that `main` waits on.
// A second signal while the server is stopping changes nothing: the stop in
// progress is never cut short.
#pragma once

#include "core/sync.h"

namespace varnok::shutdown {

struct Signal {};

// Installs the process-wide handler (once per process) and gives the receiving
// end of the stop channel. A handler that cannot be installed is an error: a
// server that could never be stopped in order must not start.
Result<mpsc::Receiver<Signal>> install_signal();

}  // namespace varnok::shutdown
