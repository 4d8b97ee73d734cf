// The middle stretch of a start, once the mods are loaded and the world store
// is open: every table clients are sent and the simulation plays by, the
// generation workers' own mod loads (a mod any VM refused is disabled in
// every VM before anything else runs it), the world pre-pass, the workers'
// go, the certificate, the identities and the shared state. What it makes is either shared with every thread (the
// shared state) or moved to thread "simulation" (`SimulationArgs`).
#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "server/cert.h"
#include "server/handle/open_world.h"
#include "server/handle/options.h"
#include "server/handle/simulation.h"

namespace varnok::handle {

struct PreparedStart {
  std::shared_ptr<SharedState> shared;
  ServerCertificate certificate;
  // Everything but the shared state, the control record and the probe.
  sim::SimulationArgs args;
  // The load order with each mod's digest, for the console's `mods`.
  std::vector<ModDigestEntry> digests;
};

// Runs the start's phases from the content tables to the shared state, in
// their order. Fails only where the world database, the certificate or the
// identity registry cannot be used; every other failure is logged by its step.
Result<PreparedStart, StartError> prepare_start(const ServerOptions& options, WorldMods world, WorldStore store,
                                                uint64_t seed);

}  // namespace varnok::handle
