#pragma once
// The real tembrel-helper started by a test, driven through its pipes, its standard error kept in
// a file; and a busy machine.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_tracker/helper_source.hpp"
#include "platform/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait_for.hpp"

namespace tembrel::app_tracker::testing {

using namespace std::chrono_literals;

// One running helper; at the end its input is closed, and it is killed if that does not end it.
class RunningHelperProgram {
 public:
  // `env`: arguments of env(1) before the program ("-u", "DISPLAY", "NAME=value", ...).
  RunningHelperProgram(const std::filesystem::path& stderr_file, const std::vector<std::string>& env = {})
      : stderr_file_(stderr_file) {
    std::vector<std::string> args = {"-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh", stderr_file.string(), "/usr/bin/env"};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back(TEMBREL_HELPER_BINARY);
    auto c = platform::ChildProcess::spawn("/bin/sh", args);
    if (!c) throw std::runtime_error("cannot start the helper: " + c.error().message());
    child_ = std::move(*c);
    lines_ = std::make_shared<HelperLineQueue>();
    reader_ = std::thread([fd = child_.take_stdout(), q = lines_]() mutable { read_helper_lines(std::move(fd), q); });
  }
  ~RunningHelperProgram() {
    // The end of its input ends it; killed only when it does not.
    child_.stdin_pipe().reset();
    if (!exit_within(5000ms) && child_.try_wait().value_or(std::optional<int>{1}) == std::nullopt) {
      (void)child_.kill();
      (void)child_.wait();
    }
    lines_->consumer_gone();
    reader_.join();
  }
  bool send(std::string_view bytes) { return platform::write_all(child_.stdin_pipe().get(), bytes).has_value(); }
  // The next answer line, or nothing within `limit`.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = 3000ms) {
    sampling::LineSplitter::Line l;
    if (lines_->pop_for(limit, l) != HelperLineQueue::Pop::Line) return std::nullopt;
    return l.text;
  }
  // Its exit code once it ended within `limit` (reaped), nothing while it still runs.
  std::optional<int> exit_within(std::chrono::milliseconds limit) {
    std::optional<int> code;
    tembrel::testing::wait_for(
        [&] {
          auto r = child_.try_wait();
          if (r && *r) code = **r;
          return !r || *r;
        },
        limit, 20ms);
    return code;
  }
  std::string standard_error() const { return tembrel::testing::read_file(stderr_file_); }
  platform::ChildProcess& child() { return child_; }
  std::shared_ptr<HelperLineQueue>& lines() { return lines_; }

 private:
  std::filesystem::path stderr_file_;
  platform::ChildProcess child_;
  std::shared_ptr<HelperLineQueue> lines_;
  std::thread reader_;
};

// Busy threads on every core while it lives.
class MachineLoad {
 public:
  MachineLoad() {
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~MachineLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tembrel::app_tracker::testing
