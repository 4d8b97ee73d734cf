/*
 * Moves whole files through POSIX descriptors, looping until all bytes are through, retrying
 * interrupted calls and turning other failures into an `Error` with the system's message.
 */
#include "core/modload/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace varnok::modload {
namespace {

Error system_error(int code) { return Error(std::system_category().message(code)); }

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error(errno);
  std::string out;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because `close` may overwrite `errno`.
      int code = errno;
      ::close(fd);
      return system_error(code);
    }
    // Zero means end of file, so an empty file gives an empty string.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  // The old contents go at open, so a later write failure leaves a partial file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return system_error(code);
    }
    // `write` may take fewer bytes than offered; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some write errors surface only at `close`.
  if (::close(fd) != 0) return system_error(errno);
  return {};
}

}  // namespace varnok::modload
