/*
 * Reads and replaces whole files through raw system calls, turning errno into an error code where
 * a call fails. Replacement runs in the order write, fsync, close, rename, so the target's name is
 * switched only once the new bytes are complete and flushed.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace varnok {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before `close`, which may overwrite errno.
      std::error_code ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // Kept in the target's directory because `rename` cannot cross file systems; `mkostemp` replaces
  // the X's in place.
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  auto fail = [&](std::error_code ec) -> Result<void, std::error_code> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return ec;
  };
  // mkostemp creates the file private to its owner; give it the mode a plain
  // create would.
  if (::fchmod(fd, mode) != 0) return fail(last_error());
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_error());
    // A write may take fewer bytes than asked, so the next one continues from `done`.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(last_error());
  int closed = ::close(fd);
  // Tells `fail` that the descriptor is gone; closing it twice could hit a file another thread has
  // just opened under the same number.
  fd = -1;
  if (closed != 0) return fail(last_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
  // Make the new name durable too; a failure here still leaves a whole file.
  std::filesystem::path parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace varnok
