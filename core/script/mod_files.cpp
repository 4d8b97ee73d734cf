/*
 * Turns a path given relative to a mod's directory into the bytes of a regular file, in separate
 * steps: resolve all links, compare the result with the directory, open, check the type and size,
 * then read under a cap. `open_inside` chains the steps up to an open file, while
 * `read_regular_file` takes a path as it is and makes no check of where it lies.
 */
#include "core/script/mod_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace varnok::script {

std::string ModFileError::message() const {
  switch (kind) {
    case Kind::Outside: return "the file lies outside the mod's directory";
    case Kind::System: return std::strerror(code);
    case Kind::NotRegular: return "not a regular file";
    case Kind::TooLarge:
      return "the file is " + std::to_string(size) + " bytes, over the " + std::to_string(limit) +
             " bytes a mod file may be";
  }
  return {};
}

namespace {

ModFileError system_error(int code) { return ModFileError{ModFileError::Kind::System, code, 0, 0}; }

ModFileError too_large(uint64_t size, uint64_t limit) {
  return ModFileError{ModFileError::Kind::TooLarge, 0, size, limit};
}

}  // namespace

Result<RegularFile, ModFileError> RegularFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return system_error(errno);
  // Takes ownership of the descriptor before anything else can fail, so each early return below
  // closes it. The size stays 0 until fstat has reported it.
  RegularFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_error(errno);
  // A directory opens without error for reading, so it is turned into the system's own error here
  // to give "Is a directory" instead of "not a regular file".
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return ModFileError{ModFileError::Kind::NotRegular, 0, 0, 0};
  file.size_ = static_cast<uint64_t>(info.st_size);
  return file;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, ModFileError> RegularFile::read(size_t limit) {
  if (size_ > limit) return too_large(size_, limit);
  // The file may grow between fstat and read: read at most one byte past the cap.
  std::string bytes(static_cast<size_t>(size_) + 1, '\0');
  size_t got = 0;
  for (;;) {
    // A full buffer means there may be more. With a limit of 10 and a size of 4 the buffer starts
    // at 5; if the file grew, it becomes 10, then 11, and filling all 11 proves the file too
    // large. A file that kept its size ends with the spare byte unused and is never resized
    // upwards.
    if (got == bytes.size()) {
      if (got > limit) return too_large(got, limit);
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    ssize_t n = ::read(fd_, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal arrived before any byte was read, so the same read is tried again.
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<std::filesystem::path, ModFileError> locate_inside(const std::filesystem::path& dir,
                                                          const std::filesystem::path& relative) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) return system_error(ec.value());
  // An absolute `relative` replaces `dir` in this join, and ".." can climb out of it; both are
  // caught by comparing the canonical results.
  std::filesystem::path file = std::filesystem::canonical(dir / relative, ec);
  if (ec) return system_error(ec.value());
  auto r = root.begin();
  auto f = file.begin();
  // Whole components are compared, not text: /mods/ab starts with the characters of /mods/a but is
  // not inside it.
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return ModFileError{ModFileError::Kind::Outside, 0, 0, 0};
  }
  return file;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& dir,
                                                    const std::filesystem::path& relative) {
  auto located = locate_inside(dir, relative);
  if (!located.ok()) return std::nullopt;
  return std::move(located).value();
}

Result<RegularFile, ModFileError> open_inside(const std::filesystem::path& dir,
                                              const std::filesystem::path& relative) {
  auto located = locate_inside(dir, relative);
  if (!located.ok()) return std::move(located).error();
  return RegularFile::open(*located);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
  auto file = RegularFile::open(path);
  if (!file.ok()) return file.error().to_error();
  auto bytes = file->read(limit);
  if (!bytes.ok()) return bytes.error().to_error();
  return std::move(bytes).value();
}

}  // namespace varnok::script
