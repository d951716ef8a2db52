#include "platform/program_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/durable_file.hpp"

namespace tembrel::platform {
namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> write_flushed(const fs::path& path, const ProgramFile& file) {
  const mode_t mode = file.executable ? 0755 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), os_error_text(errno)));
  std::size_t off = 0;
  int err = 0;
  while (off < file.bytes.size()) {
    const ssize_t n = ::write(fd, file.bytes.data() + off, file.bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  // The mode asked for, whatever the process's file-creation mask.
  if (!err && ::fchmod(fd, mode) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), os_error_text(err)));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_program_files(const fs::path& dir, const std::vector<ProgramFile>& files) {
  std::vector<fs::path> written;
  const auto remove_written = [&] {
    for (const auto& p : written) ::unlink(p.c_str());
  };
  for (const auto& f : files) {
    const fs::path tmp = dir / fmt::format(".{}.update-{}", f.name, static_cast<long>(::getpid()));
    if (auto r = write_flushed(tmp, f); !r) {
      ::unlink(tmp.c_str());
      remove_written();
      return r;
    }
    written.push_back(tmp);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path target = dir / files[i].name;
    if (::rename(written[i].c_str(), target.c_str()) != 0) {
      const int err = errno;
      for (std::size_t j = i; j < written.size(); ++j) ::unlink(written[j].c_str());
      return std::unexpected(fmt::format("cannot replace {}: {}", target.string(), os_error_text(err)));
    }
  }
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return {};
}

}  // namespace tembrel::platform
