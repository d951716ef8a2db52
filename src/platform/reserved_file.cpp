#include "platform/reserved_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tembrel::platform {
namespace {

constexpr char kBlank = ' ';

FileError last_os_error() {
  const int e = errno;
  return FileError{e, os_error_text(e)};
}

// Writes all of `bytes` at `offset`, then flushes them to the disk.
std::expected<void, FileError> write_at(int fd, std::string_view bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace

std::expected<std::shared_ptr<ReservedFile>, FileError> ReservedFile::open(const std::filesystem::path& path,
                                                                           std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  std::shared_ptr<ReservedFile> file(new ReservedFile(fd, size));
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (static_cast<std::size_t>(st.st_size) != size) {
    // Real bytes, not a hole or a preallocation: overwriting them later needs no new blocks.
    if (::ftruncate(fd, 0) != 0) return std::unexpected(last_os_error());
    if (auto w = write_at(fd, std::string(size, kBlank), 0); !w) return std::unexpected(w.error());
  }
  return file;
}

ReservedFile::~ReservedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, FileError> ReservedFile::write(std::string_view text) {
  if (text.size() > size_) return std::unexpected(FileError{EFBIG, os_error_text(EFBIG)});
  std::string bytes(text);
  bytes.resize(size_, kBlank);
  return write_at(fd_, bytes, 0);
}

std::expected<std::string, FileError> ReservedFile::read() const {
  std::string out(size_, kBlank);
  std::size_t done = 0;
  while (done < size_) {
    const ssize_t n = ::pread(fd_, out.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  while (!out.empty() && (out.back() == kBlank || out.back() == '\0' || out.back() == '\n')) out.pop_back();
  return out;
}

}  // namespace tembrel::platform
