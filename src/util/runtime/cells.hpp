#pragma once
// Small shared cells the long-lived tasks hand each other: a value under a short lock and a
// wake-up notification. Both are shared through std::shared_ptr by everybody who holds them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tembrel::util::runtime {

// A value behind a lock that is only ever held to copy, take or replace the value, never
// across a wait; so a plain mutex serves the tasks as well as an asynchronous one would.
template <class T>
class SharedCell {
 public:
  SharedCell() = default;
  explicit SharedCell(T initial) : value_(std::move(initial)) {}
  SharedCell(const SharedCell&) = delete;
  SharedCell& operator=(const SharedCell&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // Replaces the value and hands back the old one.
  T exchange(T v) {
    std::lock_guard lock(mu_);
    std::swap(value_, v);
    return v;
  }
  // Runs f on the value under the lock; f must not wait on anything.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  // Takes the value out, leaving a default one (an empty optional for optional cells).
  T take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// A wake-up signal. notify_one() wakes one waiter; when nobody waits the signal is kept (at most
// one) for the next wait. notify_waiters() wakes everybody waiting right now and keeps nothing.
// Every notify_one() also raises a counter, so a waiter can wait for a signal given after a
// point it chose rather than take a signal that somebody else left behind.
class Notification {
 public:
  // `mark` (optional) is remembered as the highest mark given so far; see wait_mark().
  void notify_one(std::uint64_t mark = 0);
  void notify_waiters();

  // Waits until a signal arrives or the time is up; true when signalled (the kept signal is used up).
  bool wait_for(std::chrono::nanoseconds timeout);
  // Drops a kept signal, if any.
  void clear();
  // How many times notify_one() was called so far.
  std::uint64_t count() const;
  // Waits until count() exceeds `seen` or the time is up; true when it did. Uses up a kept signal.
  bool wait_past(std::uint64_t seen, std::chrono::nanoseconds timeout);
  // Waits until a notify_one() with a mark of at least `mark` was given, or the time is up.
  bool wait_mark(std::uint64_t mark, std::chrono::nanoseconds timeout);
  std::uint64_t mark() const;
  // Registers as a waiter, runs `trigger`, then waits for a signal given after the registration
  // (either kind) or the time-out. A reply sent by notify_waiters() right after `trigger` is
  // therefore never missed.
  bool trigger_and_wait(const std::function<void()>& trigger, std::chrono::nanoseconds timeout);

  // Whoever answers this signal for as long as it runs registers as a listener, so a sender can
  // tell that nobody would answer and need not wait for a reply.
  void add_listener();
  void remove_listener();
  bool has_listener() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
  std::uint64_t waiters_ = 0;
  std::uint64_t broadcast_gen_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t mark_ = 0;
  std::uint64_t listeners_ = 0;
};

// A listener registration for the life of the object.
class NotificationListener {
 public:
  explicit NotificationListener(std::shared_ptr<Notification> n) : n_(std::move(n)) { n_->add_listener(); }
  ~NotificationListener() { n_->remove_listener(); }
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

 private:
  std::shared_ptr<Notification> n_;
};

}  // namespace tembrel::util::runtime
