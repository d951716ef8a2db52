#pragma once
// The wake-up signal of the program, between coroutines and plain threads alike.
#include "util/runtime/task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tembrel::util::runtime {

class Timers;

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes one waiter (a parked coroutine before a blocked thread); with nobody waiting, stores
  // one permit (at most one) that the next wait takes at once. `mark` (optional) is remembered
  // as the highest mark given so far (see wait_mark_blocking). Callable from any thread.
  void notify_one(std::uint64_t mark = 0);
  // Wakes everybody waiting at this moment; stores no permit.
  void notify_waiters();

  // ---- coroutines ----
  // Completes on a notification (or a stored permit). Cancellable: a wait that loses a race
  // leaves the waiter list.
  Task<void> wait();
  // As wait(), but gives up after `limit`: true when notified, false on time-out.
  Task<bool> wait_for(Timers& timers, std::chrono::nanoseconds limit);

  // ---- plain threads (these block the caller: never call them on a runtime worker) ----
  // Waits for a notification or the time-out; true when notified (a stored permit is used up).
  bool wait_blocking_for(std::chrono::nanoseconds timeout);
  // Waits until a notify_one() with a mark of at least `mark` was given, or the time-out.
  bool wait_mark_blocking(std::uint64_t mark, std::chrono::nanoseconds timeout);
  // Registers as a waiter, runs `trigger`, then waits for a notification given after the
  // registration (either kind) or the time-out. A reply sent by notify_waiters() right after
  // `trigger` is therefore never missed; a permit left from before does not count.
  bool trigger_and_wait(const std::function<void()>& trigger, std::chrono::nanoseconds timeout);

  // How many times notify_one() was called so far, and the highest mark given.
  std::uint64_t count() const;
  std::uint64_t mark() const;
  // Waiters currently parked or blocked (for tests and diagnostics).
  std::size_t waiters() const;

  // Whoever answers this signal for as long as it runs registers as a listener, so a sender can
  // tell that nobody would answer and need not wait for a reply (see NotifyListener).
  void add_listener();
  void remove_listener();
  bool has_listener() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A listener registration for the life of the object.
class NotifyListener {
 public:
  explicit NotifyListener(std::shared_ptr<Notify> n) : n_(std::move(n)) { n_->add_listener(); }
  ~NotifyListener() { n_->remove_listener(); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

 private:
  std::shared_ptr<Notify> n_;
};

}  // namespace tembrel::util::runtime
