// The run mode: load the configuration, start the server, wait for the stop
// signal, stop the server and report whether the world was saved cleanly.
#pragma once

#include <filesystem>

namespace varnok::program {

// The exit status: 0 after a clean stop, 1 on any failure (logged).
int run_server(const std::filesystem::path& config_path);

}  // namespace varnok::program
