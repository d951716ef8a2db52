// Child processes through posix_spawn with close-on-exec pipes.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/child_process.hpp"

namespace tembrel::platform {

namespace {
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::string& program,
                                                                 const std::vector<std::string>& args) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd out_read(out[0]), out_write(out[1]);

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(std::error_code(e, std::generic_category()));
  // dup2 onto 0 and 1 clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask, whatever ours are.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return std::unexpected(std::error_code(e, std::generic_category()));

  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = std::move(in_write);
  child.stdout_ = std::move(out_read);
  // Not yet reaped, so the id is surely this child's (close-on-exec; -1 on kernels without it,
  // and waitid is used then).
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(std::exchange(o.reaped_, false)),
      signalled_(std::exchange(o.signalled_, false)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      pidfd_(std::move(o.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    signalled_ = std::exchange(o.signalled_, false);
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    pidfd_ = std::move(o.pidfd_);
  }
  return *this;
}

ChildProcess::~ChildProcess() = default;

std::error_code ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return std::make_error_code(std::errc::no_such_process);
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return last_error();
  return {};
}

namespace {
int decode_status(int status, bool& signalled) {
  if (WIFSIGNALED(status)) {
    signalled = true;
    return 128 + WTERMSIG(status);
  }
  signalled = false;
  return WEXITSTATUS(status);
}
}  // namespace

std::expected<int, std::error_code> ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) break;
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(last_error());
  }
  reaped_ = true;
  return decode_status(status, signalled_);
}

std::expected<std::optional<int>, std::error_code> ChildProcess::try_wait() {
  if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == 0) return std::optional<int>{};
  if (r < 0) return std::unexpected(last_error());
  reaped_ = true;
  return std::optional<int>{decode_status(status, signalled_)};
}

void ChildProcess::await_end() const {
  if (pid_ <= 0) return;
  // Readable once the process has ended, reaped or not.
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

std::error_code SharedChild::kill() {
  std::lock_guard lock(mu_);
  return child_.kill();
}

std::expected<int, std::error_code> SharedChild::wait() {
  std::lock_guard lock(mu_);
  return child_.wait();
}

void SharedChild::reap_when_ended() {
  child_.await_end();  // the id and the process descriptor never change after the start
  std::lock_guard lock(mu_);
  (void)child_.try_wait();
}

std::int64_t current_process_id() { return static_cast<std::int64_t>(::getpid()); }

bool process_exists(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

int unreaped_children() {
  int n = 0;
  const auto me = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state == "Z") ++n;
  }
  return n;
}

std::expected<std::string, std::string> current_executable_path() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace tembrel::platform
