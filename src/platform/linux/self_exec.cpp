// The in-place restart: the program starts itself anew without a command shell.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/self_exec.hpp"

namespace tembrel::platform {

std::expected<void, std::string> restart_self() {
  std::string all;
  if (int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  }
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (args.empty()) args.emplace_back("Tembrel");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // After an update has replaced the program's file, /proc/self/exe still names the old one
  // (the link reads "<path> (deleted)"): start the file now at that path instead.
  std::string exe = "/proc/self/exe";
  char link[4096];
  if (const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1); n > 0) {
    std::string target(link, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) exe = target.substr(0, target.size() - kDeleted.size());
  }
  ::execv(exe.c_str(), argv.data());
  return std::unexpected(fmt::format("cannot start the program anew: {}", std::strerror(errno)));
}

}  // namespace tembrel::platform
