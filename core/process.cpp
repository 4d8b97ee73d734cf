#include "core/process.h"

#include <signal.h>

namespace varnok::process {

void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  // It cannot fail for a valid signal with no handler of its own.
  (void)sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace varnok::process
