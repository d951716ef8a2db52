#pragma once
// A wake-up signal between coroutines (and from plain threads to coroutines).
#include "util/runtime/task.hpp"

#include <chrono>
#include <memory>

namespace tembrel::util::runtime {

class Timers;

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest waiting waiter; with nobody waiting, stores one permit (at most one) that
  // the next wait() takes at once. Callable from any thread.
  void notify_one();
  // Wakes everybody waiting at this moment; stores no permit.
  void notify_waiters();

  // Completes on a notification (or a stored permit). Cancellable: a wait that loses a race
  // leaves the waiter list.
  Task<void> wait();
  // As wait(), but gives up after `limit`: true when notified, false on time-out.
  Task<bool> wait_for(Timers& timers, std::chrono::nanoseconds limit);

  // Waiters currently parked (for tests and diagnostics).
  std::size_t waiters() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tembrel::util::runtime
