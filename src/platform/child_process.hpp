#pragma once
// Child processes with piped standard input and output. Every descriptor this program opens is
// close-on-exec, so a child inherits only its own two pipe ends (and standard error).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tembrel::platform {

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;

// An owned file descriptor; closed when this goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte (retrying short writes and interrupted calls); the error of the first
// failed write (a closed reading end is EPIPE: SIGPIPE is ignored by both programs).
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);
// One read of at most `size` bytes: the count, 0 at end of input, or the error.
std::expected<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size);

class ChildProcess {
 public:
  // Starts `program` with `args` (argv[1..]) and the inherited environment, working folder and
  // standard error; standard input and output are new pipes.
  static std::expected<ChildProcess, std::error_code> spawn(const std::string& program,
                                                            const std::vector<std::string>& args = {});
  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Closes the pipe ends still held; the process is neither killed nor waited for.
  ~ChildProcess();

  std::int64_t pid() const { return pid_; }
  // The write end of the child's standard input and the read end of its standard output.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }

  // Forced end (SIGKILL); errors are returned, never raised.
  std::error_code kill();
  // Waits for the end without a time limit and reaps the process: its exit code, or 128 plus
  // the signal that ended it. An error when there is no process (already reaped).
  std::expected<int, std::error_code> wait();
  // As wait() without blocking: nothing while it still runs.
  std::expected<std::optional<int>, std::error_code> try_wait();
  // Whether the process ended by a signal (valid after wait()/try_wait() reported its end).
  bool ended_by_signal() const { return signalled_; }
  // Blocks until the process has ended, without reaping it (at once when it is already reaped).
  // Reads only what never changes after the start, so another thread may reap meanwhile.
  void await_end() const;

 private:
  std::int64_t pid_ = -1;
  bool reaped_ = false;
  bool signalled_ = false;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd pidfd_;  // the process itself, immune to its id being reused
};

// A child that one thread may reap once it ends while another may still kill it or wait for it.
// The process is reaped exactly once, and nothing is sent to its id after that.
class SharedChild {
 public:
  explicit SharedChild(ChildProcess child) : child_(std::move(child)) {}
  std::int64_t pid() const { return child_.pid(); }
  std::error_code kill();
  std::expected<int, std::error_code> wait();
  // Waits, without a time limit, for the process to end, then reaps it unless wait() did.
  void reap_when_ended();

 private:
  std::mutex mu_;
  ChildProcess child_;
};

std::int64_t current_process_id();
// Whether a process with this id exists (a zombie counts until it is reaped).
bool process_exists(std::int64_t pid);
// How many children of this process have ended without being reaped.
int unreaped_children();

// The full path of the running executable; an error text when it cannot be determined.
std::expected<std::string, std::string> current_executable_path();

}  // namespace tembrel::platform
