// Every thread that generates terrain or simulates must keep subnormal float
// results: a thread whose floating-point unit flushes them to zero computes
// different terrain from every other machine.
#pragma once

namespace varnok::detgen {

// Panics when the calling thread flushes subnormal results to zero or treats
// subnormal inputs as zero. Run once on each such thread before its first
// deterministic work.
void check_float_mode();

}  // namespace varnok::detgen
