// The start options the dedicated server gives its world, made from its
// configuration file.
#pragma once

#include "server/config.h"
#include "server/handle/options.h"

namespace varnok {

// A copy of the file's values, paths as written; the view distances clamped
// to what the server can serve (1..32 across, 1..16 up and down).
ServerOptions server_options_from_config(const Config& config);

}  // namespace varnok
