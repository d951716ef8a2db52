#pragma once
// Virtual time for tests: an io_context run by the test's own thread, a ManualClock and
// ManualTimers. advance() moves time deadline by deadline and lets every woken coroutine run
// before moving on, so actors and intervals behave as they would over real minutes.
#include "util/runtime/runtime.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/testing/manual_timers.hpp"
#include "util/testing/manual_clock.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tembrel::util::runtime {

class VirtualRuntime {
 public:
  explicit VirtualRuntime(UtcTime start = UtcTime{std::chrono::seconds{1'700'000'000}});
  ~VirtualRuntime();
  VirtualRuntime(const VirtualRuntime&) = delete;
  VirtualRuntime& operator=(const VirtualRuntime&) = delete;

  Executor executor() const;
  ManualTimers& timers() const { return *timers_; }
  ManualClock& clock() const { return *clock_; }
  std::shared_ptr<ManualClock> shared_clock() const { return clock_; }

  // Starts a task (like spawn()); an exception escaping it is kept and rethrown by the next
  // run_until_idle() / advance().
  TaskHandle spawn(Task<void> task, std::string name = "test-task");

  // Runs ready work, including completions of run_blocking(), until nothing is ready.
  void run_until_idle();
  // Moves the clock forward by `d`, firing timers in deadline order.
  void advance(std::chrono::nanoseconds d);

  // Runs `task` to its end without moving time; throws std::runtime_error when it stalls.
  template <class T>
  T run(Task<T> task) {
    std::optional<race_or_void<T>> out;
    bool done = false;
    auto wrap = [](Task<T> t, std::optional<race_or_void<T>>& o, bool& d) -> Task<void> {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        o.emplace();
      } else {
        o.emplace(co_await std::move(t));
      }
      d = true;
    };
    spawn(wrap(std::move(task), out, done), "test-run");
    run_until_idle();
    if (!done) throw std::runtime_error("task did not finish without time passing");
    if constexpr (!std::is_void_v<T>) return std::move(*out);
  }

 private:
  template <class T>
  using race_or_void = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  void rethrow_failure();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<ManualTimers> timers_;
};

}  // namespace tembrel::util::runtime
