// A client that does nothing but the start of the client program up to the launcher handover:
// it ends with status 0 when it handed over, and with status 3 when it would have started itself.
#include "client/handover.h"
#include "core/process.h"

int main() {
  varnok::process::ignore_broken_pipes();
  varnok::client::handover::hand_over();
  return 3;
}
