#include "platform/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tembrel::platform {
namespace fs = std::filesystem;

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may or may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

namespace {
FileError from_errno(int err) { return FileError{err, os_error_text(err)}; }

std::expected<void, FileError> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

std::expected<std::string, FileError> read_whole_file(const fs::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(from_errno(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(from_errno(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileError{0, "not a regular file"});
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(from_errno(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, FileError> create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) == 0) continue;
    int e = errno;
    if (e == EEXIST) {
      struct stat st{};
      if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(from_errno(ENOTDIR));
    }
    // A parent we cannot create but that exists (for instance "/") is fine.
    struct stat st{};
    if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(from_errno(e));
  }
  return {};
}

std::expected<void, FileError> make_private_dir(const fs::path& dir) {
  if (auto made = create_private_dirs(dir); !made) return made;
  if (dir.empty()) return {};
  // Another user's folder stays theirs to read, whatever its modes say now: refused (the owner
  // alone may change its modes, so only root would otherwise get this far).
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(from_errno(errno));
  if (st.st_uid != ::geteuid())
    return std::unexpected(FileError{EPERM, os_error_text(EPERM) + ": " + dir.string() + " belongs to another user"});
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(from_errno(errno));
  return {};
}

std::expected<void, FileError> make_private_file(const fs::path& path) {
  if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) return std::unexpected(from_errno(errno));
  return {};
}

std::expected<void, FileError> replace_file_durably(const fs::path& path, const fs::path& tmp, std::string_view bytes,
                                                    bool keep_tmp_on_write_error) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(from_errno(errno));
  // A file left by an earlier run may carry wider modes; the secret-bearing files must not.
  ::fchmod(fd, 0600);
  auto w = write_all(fd, bytes);
  if (w && ::fsync(fd) != 0) w = std::unexpected(from_errno(errno));
  if (::close(fd) != 0 && w) w = std::unexpected(from_errno(errno));
  if (!w) {
    if (!keep_tmp_on_write_error) ::unlink(tmp.c_str());
    return w;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(from_errno(e));
  }
  sync_dir(path.parent_path());
  return {};
}

}  // namespace tembrel::platform
