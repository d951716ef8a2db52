#include "platform/linux/flock_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tembrel::platform {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, code);
}

std::string FileLockError::system_text() const {
  if (kind == Kind::Held) return os_error_text(EWOULDBLOCK);
  return os_error_text(code);
}

std::unique_ptr<FileLocker> make_flock_file_locker() {
  return std::make_unique<linux_impl::FlockFileLocker>();
}

namespace linux_impl {
namespace {

class FlockLockedFile final : public LockedFile {
 public:
  explicit FlockLockedFile(int fd) : fd_(fd) {}
  ~FlockLockedFile() override { ::close(fd_); }
  FlockLockedFile(const FlockLockedFile&) = delete;
  FlockLockedFile& operator=(const FlockLockedFile&) = delete;

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<LockedFile>, FileLockError> FlockFileLocker::lock_exclusive(
    const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(FileLockError{FileLockError::Kind::Io, errno});

  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(FileLockError{FileLockError::Kind::Held, err});
    return std::unexpected(FileLockError{FileLockError::Kind::Io, err});
  }
  return std::make_unique<FlockLockedFile>(fd);
}

}  // namespace linux_impl
}  // namespace tembrel::platform
