// What the server changes in a mod VM from outside, besides running hooks:
// the player settings a mod declares in mod.toml (filed before its init.lua
// runs, so they sit first among its settings in "varnok.settings"), each
// player's answers ("varnok.answers"), and the two inventory-wide choices a
// mod may fix while registering. These are ModVm members
// (`install_manifest_settings`, `set_setting_answer`, `main_slots`,
// `slot_grain`); the port setters are in core/script/port_setters.cpp.
#pragma once

#include <cstdint>

#include "core/modload/world_option.h"

namespace varnok::script {

// The zero-based `default` a manifest setting is filed with: for a choice the
// manifest's one-based default minus one (0 stays 0), for a checkbox 1 when
// the manifest's default is not 0, else 0.
uint32_t filed_default(const modload::ManifestSetting& setting);

}  // namespace varnok::script
