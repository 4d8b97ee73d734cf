// The `client` program.
#include "client/program/entry.h"

int main() { return varnok::client::program::client_main(); }
