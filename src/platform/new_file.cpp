#include "platform/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tembrel::platform {

std::expected<NewFile, FileError> NewFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    return std::unexpected(FileError{e, os_error_text(e)});
  }
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, FileError> NewFile::write(std::span<const std::byte> bytes) {
  if (fd_ < 0) return std::unexpected(FileError{EBADF, os_error_text(EBADF)});
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return std::unexpected(FileError{e, os_error_text(e)});
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, FileError> NewFile::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const int e = errno;
    return std::unexpected(FileError{e, os_error_text(e)});
  }
  return {};
}

}  // namespace tembrel::platform
