#pragma once
// A mutex that may be held across co_await. Waiters get it in arrival order.
#include "util/runtime/task.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace tembrel::util::runtime {

class AsyncMutex {
 public:
  // Holds the lock until destroyed (or unlock()); movable.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Cancellable while waiting.
  Task<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  void release();
  struct State;
  std::shared_ptr<State> state_;
};

// A value reachable only while holding its async mutex.
template <class T>
class AsyncCell {
 public:
  class Ref {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class AsyncCell;
    Ref(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... A>
  explicit AsyncCell(A&&... a) : value_(std::forward<A>(a)...) {}

  Task<Ref> lock() {
    auto g = co_await mutex_.lock();
    co_return Ref(std::move(g), &value_);
  }
  std::optional<Ref> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Ref(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace tembrel::util::runtime
