#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. This is the project's one test command.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# A fresh clone reuses the objects an earlier clone on this machine built: paths enter the
# compiler cache's key relative to the checkout, and the build directory is no part of it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

build=${VARNOK_TEST_BUILD_DIR:-build/test}
# A new warning fails the build.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=ON -DVARNOK_TESTS=ON -DVARNOK_BENCH=ON \
  -DVARNOK_WERROR=ON
cmake --build "$build"

# The optimiser's own warnings (out of bounds, overlapping copies, maybe uninitialised) appear
# only in an optimised build: the programs are built once more as the run commands build them,
# and a warning fails that build too. Tests and benchmarks stay out of it to keep the time down.
release_check=${VARNOK_RELEASE_CHECK_DIR:-build/release-check}
cmake -S . -B "$release_check" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOK_TESTS=OFF -DVARNOK_BENCH=OFF \
  -DVARNOK_WERROR=ON > /dev/null
cmake --build "$release_check" --target server client

# intercept_tls_get_addr=0: the runtime misreads the thread-local blocks of libraries loaded at
# run time (the GL driver's) at some heap addresses, and the leak check at exit then crashes.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
