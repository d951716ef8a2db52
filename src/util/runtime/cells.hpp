#pragma once
// A small shared cell the long-lived tasks hand each other: a value under a short lock, shared
// through std::shared_ptr by everybody who holds it. (Their wake-up signal is Notify.)
#include <mutex>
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

}  // namespace tembrel::util::runtime
