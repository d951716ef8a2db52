#pragma once
// The program's one channel: a bounded multi-producer, multi-consumer queue between coroutines
// and plain threads alike. Unlike Asio's channels, close() keeps what is buffered: receivers
// drain it before they see the end.
#include "util/runtime/notify.hpp"
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace tembrel::util::runtime {

enum class TrySendError { Full, Closed };
enum class SendOutcome { Sent, Closed, TimedOut };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Callable from any thread.
  std::expected<void, TrySendError> try_send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return std::unexpected(TrySendError::Closed);
      if (queue_.size() >= capacity_) return std::unexpected(TrySendError::Full);
      queue_.push_back(std::move(value));
    }
    items_.notify_one();
    return {};
  }

  // Waits for room; false when the channel is (or gets) closed.
  Task<bool> send(T value) {
    for (;;) {
      if (auto r = try_send_keep(value, NoStamp{})) co_return *r;
      co_await space_.wait();
    }
  }

  // As send(), giving up after `limit`.
  Task<SendOutcome> send_for(Timers& timers, T value, std::chrono::nanoseconds limit) {
    const auto deadline = timers.clock().now_mono() + limit;
    for (;;) {
      if (auto r = try_send_keep(value, NoStamp{})) co_return *r ? SendOutcome::Sent : SendOutcome::Closed;
      const auto now = timers.clock().now_mono();
      if (now >= deadline) co_return SendOutcome::TimedOut;
      co_await space_.wait_for(timers, deadline - now);
    }
  }

  // The next value; nullopt once the channel is closed and everything buffered was taken.
  Task<std::optional<T>> receive() {
    for (;;) {
      std::optional<T> v;
      switch (take(v)) {
        case Take::Got:
          co_return v;
        case Take::Ended:
          co_return std::nullopt;
        case Take::Empty:
          break;
      }
      co_await items_.wait();
    }
  }

  std::optional<T> try_receive() {
    std::optional<T> v;
    take(v);
    return v;
  }

  // ---- plain threads (these block the caller: never call them on a runtime worker) ----
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Waits for room until `deadline` (none: as long as it takes). `stamp(value)` runs under the
  // channel's lock just before the value is queued, so whatever it stamps follows queue order.
  template <class Stamp>
  SendOutcome send_blocking(T value, std::optional<SteadyTime> deadline, Stamp&& stamp) {
    for (;;) {
      if (auto r = try_send_keep(value, stamp)) return *r ? SendOutcome::Sent : SendOutcome::Closed;
      if (!wait_blocking(space_, deadline)) return SendOutcome::TimedOut;
    }
  }
  SendOutcome send_blocking(T value, std::optional<SteadyTime> deadline = std::nullopt) {
    return send_blocking(std::move(value), deadline, NoStamp{});
  }
  // As try_send(), stamping the value as send_blocking() does.
  template <class Stamp>
  std::expected<void, TrySendError> try_send_stamped(T value, Stamp&& stamp) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return std::unexpected(TrySendError::Closed);
      if (queue_.size() >= capacity_) return std::unexpected(TrySendError::Full);
      stamp(value);
      queue_.push_back(std::move(value));
    }
    items_.notify_one();
    return {};
  }

  // Waits until a value is buffered or the channel is closed (true), or `deadline` passed
  // (false), without taking anything.
  bool wait_ready_blocking(SteadyTime deadline) {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!queue_.empty() || closed_) return true;
      }
      if (!wait_blocking(items_, deadline)) {
        std::lock_guard lock(mu_);
        return !queue_.empty() || closed_;
      }
    }
  }

  // Senders fail from now on; receivers still get every buffered value, then nullopt.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    // A permit as well as the wake-up, for a waiter that is just about to park.
    items_.notify_waiters();
    items_.notify_one();
    space_.notify_waiters();
    space_.notify_one();
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  struct NoStamp {
    void operator()(T&) const {}
  };

  // One blocking wait on `signal` bounded by `deadline`; false once the deadline has passed.
  static bool wait_blocking(Notify& signal, std::optional<SteadyTime> deadline) {
    if (!deadline) {
      signal.wait_blocking_for(std::chrono::hours(1));
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= *deadline) return false;
    signal.wait_blocking_for(*deadline - now);
    return true;
  }

  // nullopt: full, try again later; true: sent; false: closed.
  template <class Stamp>
  std::optional<bool> try_send_keep(T& value, Stamp&& stamp) {
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        space_.notify_one();  // pass the close on to the next parked sender
        return false;
      }
      if (queue_.size() >= capacity_) return std::nullopt;
      stamp(value);
      queue_.push_back(std::move(value));
    }
    items_.notify_one();
    return true;
  }

  enum class Take { Got, Empty, Ended };
  Take take(std::optional<T>& out) {
    bool more = false;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        if (!closed_) return Take::Empty;
        items_.notify_one();  // pass the end on to the next parked receiver
        return Take::Ended;
      }
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      more = !queue_.empty() || closed_;
    }
    space_.notify_one();
    if (more) items_.notify_one();
    return Take::Got;
  }

  mutable std::mutex mu_;
  std::deque<T> queue_;
  std::size_t capacity_;
  bool closed_ = false;
  Notify items_;
  Notify space_;
};

template <class T>
std::shared_ptr<Channel<T>> make_channel(std::size_t capacity) {
  return std::make_shared<Channel<T>>(capacity);
}

}  // namespace tembrel::util::runtime
