// The server's command line: long options only, three shapes (run a world,
// check mods, create a mod). A refused command line ends the process with
// status 2, help and version with status 0.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnok::program {

struct Cli {
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> check_mods;
  std::optional<std::string> create_mod;
  std::optional<std::filesystem::path> into;
  std::optional<std::string> name;
  std::optional<std::string> license;
  std::optional<std::string> copyright;

  // Does not return on a refusal, on help or on the version.
  static Cli parse(int argc, char** argv);
};

}  // namespace varnok::program
