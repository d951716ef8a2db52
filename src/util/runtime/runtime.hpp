#pragma once
// The program's runtime: worker threads running one io_context for coroutines, and a separate
// blocking pool for SQLite, curl, file I/O and other work that must not stall the workers.
#include "util/clock.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace tembrel::util::runtime {

// Whatever holds parked tasks (task handles, notifications, channels, mutexes with waiters)
// must go before the runtime that runs them.
class Runtime {
 public:
  struct Options {
    unsigned worker_threads = 2;
    // Kept for the life of the runtime: as many as the store has connections, so store work
    // never queues for a thread.
    unsigned blocking_threads = 10;
    // While every blocking thread is busy the pool takes on more, up to this many, so that work
    // queued behind a burst of long waits (a Quit behind tray clicks) starts at once.
    unsigned max_blocking_threads = 64;
  };

  // Starts the threads. The runtime becomes the process's blocking pool for run_blocking()
  // until it is destroyed.
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // stop() and join
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() const;
  boost::asio::io_context& io_context() const;
  Timers& timers() const;
  const Clock& clock() const;
  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;
  // Stops the workers (tasks still parked are dropped) and waits for them.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
Task<void> run_blocking_erased(std::function<void()> work);
void block_on_erased(Executor ex, Task<void> task);
}  // namespace detail

// Runs `f` on the blocking pool and resumes the caller on its own executor with f's result
// (or its exception). Not cancellable: once started, f runs to its end.
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    co_await detail::run_blocking_erased([&] {
      try {
        f();
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> out;
    co_await detail::run_blocking_erased([&] {
      try {
        out.emplace(f());
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (error) std::rethrow_exception(error);
    co_return std::move(*out);
  }
}

// Runs `task` on `ex` without waiting for it. An escaping exception is logged and handed to
// the escape hook; it never ends the process.
void spawn_detached(Executor ex, Task<void> task, std::string name = "task");

// Handle of a spawned task that can be cancelled and awaited.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop: its current wait ends with operation_aborted.
  void cancel();
  bool finished() const;
  // Waits until the task has ended (normally, failed or cancelled).
  Task<void> join();
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  friend TaskHandle spawn(Executor, Task<void>, std::string);
  std::shared_ptr<State> state_;
};

// As spawn_detached(), returning a handle. A cancelled task's aborted wait is not a failure.
TaskHandle spawn(Executor ex, Task<void> task, std::string name = "task");

// Runs `task` on `rt` and blocks the calling thread until it finishes; for start-up code
// only, never on a worker thread. Rethrows the task's exception.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    detail::block_on_erased(rt.executor(), std::move(task));
  } else {
    std::optional<T> out;
    auto wrap = [](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); };
    detail::block_on_erased(rt.executor(), wrap(std::move(task), out));
    return std::move(*out);
  }
}

}  // namespace tembrel::util::runtime
