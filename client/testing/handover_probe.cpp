// A client that does nothing but the launcher handover: it ends with status 0
// when it handed over, and with status 3 when it would have started itself.
#include "client/handover.h"

int main() {
  varnok::client::handover::hand_over();
  return 3;
}
