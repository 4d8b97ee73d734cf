#!/usr/bin/env bash
# Installs what is needed, builds an optimised `client` and starts it from the current
# directory, where it reads `client.toml` (every setting has a default, so the file may be
# missing). Arguments are not used by the client.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup.sh"

build=${VARNOK_RUN_BUILD_DIR:-$repo/build/release}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF > /dev/null
cmake --build "$build" --target client

exec "$build/client/client"
