// Reading the files of a mod: only regular files that lie inside the mod's
// directory once every link is resolved, their size checked before anything is
// read, and never more than the cap plus one byte read.
//
// Everything that reads a mod's file for running, hashing or pushing to
// clients goes through here, so that a link inside a mod cannot have a file
// from elsewhere on the server (its key, say) read or sent, and a huge file or
// a device cannot exhaust memory or hold the thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varnok::script {

// The most bytes a mod file may hold.
inline constexpr size_t kModFileLimit = 16'777'216;

// Why a mod file could not be located or read.
struct ModFileError {
  enum class Kind {
    Outside,     // it resolves, through links, to a place outside the mod's directory
    System,      // the system refused: missing, unreadable, a directory
    NotRegular,  // a device, a FIFO, a socket
    TooLarge,    // over the limit it was read under
  };
  Kind kind = Kind::System;
  int code = 0;        // System: the errno value
  uint64_t size = 0;   // TooLarge: the bytes found (at least limit + 1 when it grew while read)
  uint64_t limit = 0;  // TooLarge: the limit

  // Outside: "the file lies outside the mod's directory"; System: the system's
  // text ("No such file or directory", "Is a directory"); NotRegular: "not a
  // regular file"; TooLarge: "the file is {size} bytes, over the {limit} bytes
  // a mod file may be".
  std::string message() const;
  Error to_error() const { return Error(message()); }
};

// A regular file open for reading, with the size the system reported when it
// was opened. Moves, closes on destruction.
class RegularFile {
 public:
  // Opens without following a final link and without blocking (a FIFO cannot
  // hold the thread), then refuses anything but a regular file.
  static Result<RegularFile, ModFileError> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  ~RegularFile();

  uint64_t size() const { return size_; }

  // The whole file, refused as TooLarge when the size at opening, or what the
  // file turns out to hold, is over `limit`: at most limit + 1 bytes are read.
  Result<std::string, ModFileError> read(size_t limit);

 private:
  RegularFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

// The canonical path of `relative` joined to `dir`: the joined path must
// resolve (System otherwise, with the system's error) and lie inside the
// canonical directory, component by component (Outside otherwise).
Result<std::filesystem::path, ModFileError> locate_inside(const std::filesystem::path& dir,
                                                          const std::filesystem::path& relative);

// `locate_inside`, with every refusal as none.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& dir,
                                                    const std::filesystem::path& relative);

// Opens `relative` inside `dir`: located as `locate_inside` says, then opened
// as a regular file.
Result<RegularFile, ModFileError> open_inside(const std::filesystem::path& dir, const std::filesystem::path& relative);

// Reads a whole regular file of at most `limit` bytes. The error is the
// system's text ("No such file or directory", "Is a directory"), or says that
// the file is not a regular file or is over the limit.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit = kModFileLimit);

}  // namespace varnok::script
