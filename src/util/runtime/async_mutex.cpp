#include "util/runtime/async_mutex.hpp"

#include "util/runtime/wait_list.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace tembrel::util::runtime {

struct AsyncMutex::State : detail::WaitState {
  bool locked = false;
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}
AsyncMutex::~AsyncMutex() = default;

void AsyncMutex::Guard::unlock() {
  if (auto* m = std::exchange(mutex_, nullptr)) m->release();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  // Either free now, or parked until release() hands the lock over directly.
  auto ready = [](State& s) {
    if (s.locked) return false;
    s.locked = true;
    return true;
  };
  co_await detail::park(state_, ready, 0, boost::asio::use_awaitable);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lk(state_->mu);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lk(state_->mu);
  return state_->locked;
}

void AsyncMutex::release() {
  std::optional<detail::ParkHandler> next;
  {
    std::lock_guard lk(state_->mu);
    next = state_->pop_front_locked();
    if (!next) state_->locked = false;  // otherwise ownership passes to `next`
  }
  if (next) detail::complete(std::move(*next), {});
}

}  // namespace tembrel::util::runtime
