// Where the VM keeps the facts of the running world that the server records in
// it (ModVm::record_fluid_ids and friends) for the game functions and runners.
#pragma once

namespace varnok::script {

// Fluid id -> the server's run-time number 1..15.
inline constexpr const char* kFluidIdsKey = "varnok.fluid_ids";

}  // namespace varnok::script
