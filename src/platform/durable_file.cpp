#include "platform/durable_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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

namespace {

// A descriptor closed when it goes out of scope.
struct DirFd {
  int fd = -1;
  explicit DirFd(int f) : fd(f) {}
  DirFd(DirFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  DirFd& operator=(DirFd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

FileError refusal(int err, const fs::path& p, std::string_view why) {
  return FileError{err, os_error_text(err) + ": " + p.string() + " " + std::string(why)};
}

// Runs a reentrant passwd or group lookup with a buffer large enough for the entry.
template <class Lookup>
bool with_entry_buffer(Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    const int r = lookup(buf);
    if (r != ERANGE || buf.size() > (1u << 20)) return r == 0;
    buf.resize(buf.size() * 2);
  }
}

// Whether `gid` is the member's own group in the user-private-group scheme: their primary group,
// named after them, listing nobody else. There a umask of 002 leaves folders group-writable and
// still the member's alone.
bool members_own_group(gid_t gid) {
  passwd pw{};
  passwd* pw_found = nullptr;
  std::string user;
  const bool got_user = with_entry_buffer([&](std::vector<char>& buf) {
    const int r = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &pw_found);
    if (r == 0 && pw_found) user = pw.pw_name;
    return r;
  });
  if (!got_user || !pw_found || pw.pw_gid != gid) return false;
  group gr{};
  group* gr_found = nullptr;
  bool alone = false;
  with_entry_buffer([&](std::vector<char>& buf) {
    const int r = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &gr_found);
    if (r == 0 && gr_found) {
      alone = user == gr.gr_name;
      for (char** m = gr.gr_mem; alone && m && *m; ++m) alone = user == *m;
    }
    return r;
  });
  return alone;
}

// Opens the folder `at` (its last part) below the open folder `parent`, making it when missing:
// never through a link, never another user's, and left 0700 before anything below it is opened.
std::expected<DirFd, FileError> open_private_child(int parent, const fs::path& at) {
  const std::string name = at.filename().string();
  for (bool made = false;; made = true) {
    DirFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd >= 0) {
      struct stat st{};
      if (::fstat(dir.fd, &st) != 0) return std::unexpected(from_errno(errno));
      // Another user's folder stays theirs to read, whatever its modes say now (the owner alone
      // may change them, so only root would otherwise get this far).
      if (st.st_uid != ::geteuid()) return std::unexpected(refusal(EPERM, at, "belongs to another user"));
      if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.fd, 0700) != 0) return std::unexpected(from_errno(errno));
      return dir;
    }
    const int e = errno;
    if (e == ENOENT && !made) {
      if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(from_errno(errno));
      continue;
    }
    struct stat st{};
    if ((e == ELOOP || e == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return std::unexpected(refusal(ELOOP, at, "is a link, which is not followed"));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(from_errno(ENOTDIR));  // the system's own word
    }
    return std::unexpected(from_errno(e));
  }
}

}  // namespace

std::expected<void, FileError> make_private_dir(const fs::path& dir) {
  fs::path d = dir.lexically_normal();
  if (!d.has_filename()) d = d.parent_path();
  if (d.empty() || !d.has_relative_path()) return create_private_dirs(d);
  const fs::path parent = d.parent_path();
  if (auto made = create_private_dirs(parent); !made) return made;
  DirFd at(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return std::unexpected(from_errno(errno));
  auto child = open_private_child(at.fd, d);
  if (!child) return std::unexpected(child.error());
  return {};
}

std::expected<void, FileError> make_private_dir(const fs::path& dir, const fs::path& root) {
  auto opened = open_private_dir(dir, root);
  if (!opened) return std::unexpected(opened.error());
  ::close(*opened);
  return {};
}

std::expected<int, FileError> open_private_dir(const fs::path& dir, const fs::path& root) {
  const fs::path base = root.lexically_normal();
  const fs::path below = dir.lexically_normal().lexically_relative(base);
  if (base.empty() || below.empty() || *below.begin() == "..")
    return std::unexpected(FileError{EINVAL, os_error_text(EINVAL) + ": " + dir.string() + " is not below " + root.string()});
  if (auto made = create_private_dirs(base); !made) return std::unexpected(made.error());
  DirFd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return std::unexpected(from_errno(errno));
  struct stat st{};
  if (::fstat(at.fd, &st) != 0) return std::unexpected(from_errno(errno));
  if (st.st_uid != ::geteuid()) return std::unexpected(refusal(EPERM, root, "belongs to another user"));
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !members_own_group(st.st_gid)))
    return std::unexpected(refusal(EPERM, root, "may be written by other users"));
  fs::path here = base;
  for (const auto& part : below) {
    if (part == "." || part.empty()) continue;
    here /= part;
    auto child = open_private_child(at.fd, here);
    if (!child) return std::unexpected(child.error());
    at = std::move(*child);
  }
  return at.release();
}

std::expected<void, FileError> refuse_if_open_to_others(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? std::expected<void, FileError>{} : std::unexpected(from_errno(errno));
  if (S_ISDIR(st.st_mode) && ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !members_own_group(st.st_gid))))
    return std::unexpected(refusal(EPERM, dir, "may be written by other users"));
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
