#include "core/identity/key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

namespace varnok {

namespace {

namespace fs = std::filesystem;

std::error_code os_error(int err) { return {err, std::system_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure (a delayed write error) can be reported.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Seed bytes that are wiped when they go out of scope.
struct SeedBuffer {
  ed25519::Seed bytes{};
  SeedBuffer() = default;
  SeedBuffer(const SeedBuffer&) = delete;
  SeedBuffer& operator=(const SeedBuffer&) = delete;
  ~SeedBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Reads the seed from an existing key file. Gives false when nothing exists at
// the path; every other failure is an error, so that a key which exists but
// cannot be read right now is never mistaken for an absent one and replaced.
Result<bool, IdentityError> read_seed(const fs::path& path, SeedBuffer& seed) {
  // Non-blocking, so that a FIFO at the path cannot hang start-up.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) {
    if (errno == ENOENT) return false;
    return IdentityError::key_file(path, os_error(errno));
  }
  FileDescriptor fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return IdentityError::key_file(path, os_error(errno));
  if (S_ISDIR(st.st_mode)) return IdentityError::key_file(path, os_error(EISDIR));
  if (S_ISREG(st.st_mode) && st.st_size != 32)
    return IdentityError::key_file_size(path, static_cast<uint64_t>(st.st_size));

  // Read to the end, but never more than one byte past a seed's length.
  uint8_t buffer[33];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      sodium_memzero(buffer, sizeof buffer);
      return IdentityError::key_file(path, os_error(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 32) std::copy(buffer, buffer + 32, seed.bytes.begin());
  sodium_memzero(buffer, sizeof buffer);
  if (got != 32) return IdentityError::key_file_size(path, got);
  return true;
}

// Removes the temporary file of a creation attempt, whatever its outcome.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Gives 0, or the operating-system error number.
int write_all(int fd, std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes the seed to a temporary file beside the key file and links it into
// place. link(2) never replaces an existing name, so a key file that appeared
// meanwhile (another client starting at the same moment) is kept: gives false
// in that case, and the caller reads the key that won.
Result<bool, IdentityError> create_key_file(const fs::path& path, const ed25519::Seed& seed) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return IdentityError::key_file(path, ec);
  }

  std::string pattern = path.string() + ".XXXXXX";
  int raw = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (raw < 0) return IdentityError::key_file(path, os_error(errno));
  TempFile temp(pattern);
  FileDescriptor fd(raw);
  // Owner only, whatever the umask.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return IdentityError::key_file(path, os_error(errno));
  if (int err = write_all(fd.get(), seed); err != 0) return IdentityError::key_file(path, os_error(err));
  if (::fsync(fd.get()) != 0) return IdentityError::key_file(path, os_error(errno));
  if (fd.close() != 0) return IdentityError::key_file(path, os_error(errno));

  if (::link(temp.path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return IdentityError::key_file(path, os_error(errno));
  }
  // Make the new name durable; a failure here leaves a complete key file that
  // the next start reads, so it is not reported.
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

IdentityKey::IdentityKey(const ed25519::Seed& seed)
    : signing_key_(ed25519::SigningKey::from_seed(seed)),
      // A key made from any seed is a prime-order point, so this cannot fail.
      public_key_(identity::public_key_from_bytes(signing_key_.public_key()).value()) {}

Result<IdentityKey, IdentityError> IdentityKey::load_or_create(const std::filesystem::path& path) {
  SeedBuffer seed;
  if (VARNOK_TRY(read_seed(path, seed))) return IdentityKey(seed.bytes);

  if (!fill_secure_random(seed.bytes).ok()) return IdentityError::entropy();
  if (VARNOK_TRY(create_key_file(path, seed.bytes))) return IdentityKey(seed.bytes);

  // Another process created the key first: use that one.
  if (VARNOK_TRY(read_seed(path, seed))) return IdentityKey(seed.bytes);
  // The name exists but reads as nothing (a dangling link, say).
  return IdentityError::key_file(path, os_error(EEXIST));
}

}  // namespace varnok
