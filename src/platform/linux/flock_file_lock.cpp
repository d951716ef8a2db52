#include "platform/linux/flock_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tembrel::platform {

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
  FlockLockedFile(int fd, int dir_fd) : fd_(fd), dir_fd_(dir_fd) {}
  ~FlockLockedFile() override {
    ::close(fd_);
    ::close(dir_fd_);
  }
  FlockLockedFile(const FlockLockedFile&) = delete;
  FlockLockedFile& operator=(const FlockLockedFile&) = delete;

 private:
  int fd_;
  int dir_fd_;
};

// 0 when granted, else the errno of the refusal.
int lock_without_waiting(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

std::unexpected<FileLockError> refusal(int err) {
  if (err == EWOULDBLOCK) return std::unexpected(FileLockError{FileLockError::Kind::Held, err});
  return std::unexpected(FileLockError{FileLockError::Kind::Io, err});
}

}  // namespace

std::expected<std::unique_ptr<LockedFile>, FileLockError> FlockFileLocker::lock_exclusive(
    const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(FileLockError{FileLockError::Kind::Io, errno});
  if (const int err = lock_without_waiting(fd)) {
    ::close(fd);
    return refusal(err);
  }
  // A lock on the file alone ends with the file: once somebody deletes it, the next copy
  // locks a new file of the same name. The folder that holds it is locked as well.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dir_fd;
  do {
    dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir_fd < 0 && errno == EINTR);
  if (dir_fd < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(FileLockError{FileLockError::Kind::Io, err});
  }
  if (const int err = lock_without_waiting(dir_fd)) {
    ::close(dir_fd);
    ::close(fd);
    return refusal(err);
  }
  return std::make_unique<FlockLockedFile>(fd, dir_fd);
}

}  // namespace linux_impl
}  // namespace tembrel::platform
