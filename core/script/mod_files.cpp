#include "core/script/mod_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <system_error>

namespace varnok::script {

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& dir,
                                                    const std::filesystem::path& relative) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  std::filesystem::path file = std::filesystem::canonical(dir / relative, ec);
  if (ec) return std::nullopt;
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return std::nullopt;
  }
  return file;
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error system_error(int error) { return Error(std::strerror(error)); }

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t limit) {
  // Non-blocking, so that a FIFO cannot hold the thread before fstat refuses it.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return system_error(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error("not a regular file");
  auto too_big = [&](unsigned long long size) {
    return Error("the file is " + std::to_string(size) + " bytes, over the " + std::to_string(limit) +
                 " bytes a mod file may be");
  };
  if (static_cast<unsigned long long>(info.st_size) > limit) return too_big(info.st_size);
  // The file may grow between fstat and read: read at most one byte past the cap.
  std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > limit) return too_big(got);
      bytes.resize(std::min(limit + 1, bytes.size() * 2));
    }
    ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace varnok::script
