#include "support/mute_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace tembrel::testing {

namespace {

// A listening socket under the abstract name `name`, or -1 when the name is taken.
int listen_abstract(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

MuteSocket MuteSocket::display() {
  for (int n = 900; n < 1000; ++n) {
    const int fd = listen_abstract("/tmp/.X11-unix/X" + std::to_string(n));
    if (fd >= 0) return MuteSocket(fd, ":" + std::to_string(n));
  }
  throw std::runtime_error("no free display number");
}

MuteSocket MuteSocket::bus() {
  for (int i = 0; i < 100; ++i) {
    const std::string name = "tembrel-mute-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    const int fd = listen_abstract(name);
    if (fd >= 0) return MuteSocket(fd, "unix:abstract=" + name);
  }
  throw std::runtime_error("no free socket name");
}

MuteSocket::MuteSocket(int fd, std::string address) : fd_(fd), address_(std::move(address)) {
  thread_ = std::thread([this] { serve(); });
}

MuteSocket::~MuteSocket() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void MuteSocket::serve() {
  std::vector<int> held;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      held.push_back(c);
      ++accepted_;
    }
  }
  for (int c : held) ::close(c);
}

}  // namespace tembrel::testing
