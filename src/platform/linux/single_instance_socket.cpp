// Single instance over a Unix stream socket in the session's runtime folder.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/single_instance.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace tembrel::platform {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

std::expected<std::string, std::string> default_runtime_dir() {
  // A relative value is ignored, as the base-directory rules say.
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && *d == '/') return std::string(d);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = fmt::format("{}/tembrel-{}", (tmp && *tmp == '/') ? tmp : "/tmp", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("mkdir runtime folder"));
  struct stat st{};
  // The folder must be ours and private, or another user could answer in our place.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("stat runtime folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("runtime folder {} is not private to this user", dir));
  return dir;
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all_to_peer(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer shuts its side or the limit is reached.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

std::string current_dir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) return buf;
  return {};
}

class SocketInstance final : public SingleInstance {
 public:
  SocketInstance(int listen_fd, std::string path, OnSecondStart on_second)
      : listen_fd_(listen_fd), path_(std::move(path)), on_second_(std::move(on_second)) {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }
  ~SocketInstance() override {
    if (stop_[1] >= 0) {
      char c = 1;
      [[maybe_unused]] auto n = ::write(stop_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Remove the socket file only while it is still ours, not one a later start put there.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    ::close(listen_fd_);
    if (stop_[0] >= 0) ::close(stop_[0]);
    if (stop_[1] >= 0) ::close(stop_[1]);
  }

 private:
  void loop() {
    while (true) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      int n = ::poll(fds, stop_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    if (!peer_is_same_user(fd)) return;
    set_timeouts(fd, 2);
    auto text = read_all(fd, kMaxMessage);
    if (!text) return;
    auto msg = util::json::parse_strict(*text);
    if (!msg || !msg->is_object()) return;
    SecondStart start;
    if (auto it = msg->find("args"); it != msg->end() && it->is_array())
      for (const auto& a : *it)
        if (a.is_string()) start.args.push_back(a.get<std::string>());
    if (auto it = msg->find("cwd"); it != msg->end() && it->is_string()) start.cwd = it->get<std::string>();
    write_all_to_peer(fd, "ok\n");
    if (on_second_) on_second_(std::move(start));
  }

  int listen_fd_;
  std::string path_;
  OnSecondStart on_second_;
  int stop_[2] = {-1, -1};
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::thread thread_;
};

// Tries to hand the arguments to a running instance. True when it took them.
bool hand_over(const std::string& path, const std::vector<std::string>& args) {
  sockaddr_un addr{};
  if (!fill_address(addr, path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, 2);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peer_is_same_user(fd)) {
    nlohmann::json msg = {{"args", args}, {"cwd", current_dir()}};
    if (write_all_to_peer(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
      ::shutdown(fd, SHUT_WR);
      auto answer = read_all(fd, 64);
      ok = answer && *answer == "ok\n";
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string single_instance_socket_path(std::string_view runtime_dir, std::string_view identifier) {
  return fmt::format("{}/{}.instance", runtime_dir, identifier);
}

std::expected<SingleInstance::Acquired, std::string> SingleInstance::acquire(std::string_view identifier,
                                                                             const std::vector<std::string>& args,
                                                                             OnSecondStart on_second,
                                                                             std::optional<std::string> runtime_dir) {
  std::string dir;
  if (runtime_dir) {
    dir = *runtime_dir;
  } else {
    dir = TEMBREL_TRY(default_runtime_dir());
  }
  std::string path = single_instance_socket_path(dir, identifier);
  sockaddr_un addr{};
  if (!fill_address(addr, path)) return std::unexpected(fmt::format("socket path too long: {}", path));

  if (hand_over(path, args)) return Acquired{true, nullptr};

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EADDRINUSE) {
      auto e = errno_text("bind");
      ::close(fd);
      return std::unexpected(e);
    }
    // A socket file nobody answers on is left from an ended run; one that answers now belongs to
    // an instance that is just starting, and the data-store lock decides between us.
    if (hand_over(path, args)) {
      ::close(fd);
      return Acquired{true, nullptr};
    }
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return Acquired{false, nullptr};
    }
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 8) != 0) {
    auto e = errno_text("listen");
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(e);
  }
  return Acquired{false, std::make_unique<SocketInstance>(fd, path, std::move(on_second))};
}

}  // namespace tembrel::platform
