// Test helpers: a temporary directory that cleans up after itself, and mod
// directories written into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace varnok::modload::testing {

// Owns one uniquely named directory for the length of a test and removes it, with all its
// contents, on destruction.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X characters in place, so it needs a writable string, and `path_`
    // is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "varnok-modload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code `remove_all` reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would name the same directory, and whichever object died first would delete it under
  // the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Makes missing parents, so callers can write straight into a mod directory that does not exist
  // yet.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A mod directory with the given mod.toml and an init.lua.
inline std::filesystem::path write_mod(const std::filesystem::path& parent, std::string_view dir_name,
                                       std::string_view manifest) {
  std::filesystem::path dir = parent / dir_name;
  write_file(dir / "mod.toml", manifest);
  write_file(dir / "init.lua", "-- entry\n");
  return dir;
}

// The id doubles as the name. Both go in unescaped, so a quote or backslash would change the TOML.
inline std::string minimal_manifest(std::string_view id, std::string_view version = "0.1.0") {
  return "id = \"" + std::string(id) + "\"\nname = \"" + std::string(id) + "\"\nversion = \"" + std::string(version) +
         "\"\n";
}

}  // namespace varnok::modload::testing
