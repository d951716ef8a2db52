#include "util/runtime/notify.hpp"

#include "util/runtime/race.hpp"
#include "util/runtime/timers.hpp"
#include "util/runtime/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>

namespace tembrel::util::runtime {

// Coroutines park on the wait list; threads block on `cv` and re-check the state under `mu`.
struct Notify::State : detail::WaitState {
  bool permit = false;
  std::condition_variable cv;
  std::uint64_t blocked = 0;        // threads inside a blocking wait
  std::uint64_t broadcast_gen = 0;  // raised by notify_waiters() while threads wait
  std::uint64_t count = 0;
  std::uint64_t mark = 0;
  std::uint64_t listeners = 0;
};

Notify::Notify() : state_(std::make_shared<State>()) {}
Notify::~Notify() = default;

void Notify::notify_one(std::uint64_t mark) {
  std::optional<detail::ParkHandler> h;
  {
    std::lock_guard lk(state_->mu);
    ++state_->count;
    if (mark > state_->mark) state_->mark = mark;
    h = state_->pop_front_locked();
    if (!h) state_->permit = true;
  }
  if (h) detail::complete(std::move(*h), {});
  // Blocked threads wait on different conditions (permit, mark, count): all of them re-check.
  state_->cv.notify_all();
}

void Notify::notify_waiters() {
  std::vector<detail::ParkHandler> all;
  bool threads = false;
  {
    std::lock_guard lk(state_->mu);
    all = state_->take_all_locked();
    if (state_->blocked > 0) {
      ++state_->broadcast_gen;
      threads = true;
    }
  }
  for (auto& h : all) detail::complete(std::move(h), detail::woken_without_permit());
  if (threads) state_->cv.notify_all();
}

Task<void> Notify::wait() {
  auto ready = [](State& s) { return std::exchange(s.permit, false); };
  auto [ec] = co_await detail::park(state_, ready, 0, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
  // Woken, but the wait was cancelled meanwhile (it lost a race in the same turn): the caller
  // will not act on the wake-up, so hand a permit on instead of losing it.
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) {
    if (!ec) notify_one();
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

Task<bool> Notify::wait_for(Timers& timers, std::chrono::nanoseconds limit) {
  auto r = co_await race(wait(), timers.sleep_for(limit));
  co_return r.index() == 0;
}

bool Notify::wait_blocking_for(std::chrono::nanoseconds timeout) {
  auto& s = *state_;
  std::unique_lock lk(s.mu);
  const auto gen = s.broadcast_gen;
  ++s.blocked;
  const bool woke = s.cv.wait_for(lk, timeout, [&] { return s.permit || s.broadcast_gen != gen; });
  --s.blocked;
  if (!woke) return false;
  if (s.broadcast_gen == gen) s.permit = false;  // a notify_one signal: use it up
  return true;
}

bool Notify::wait_mark_blocking(std::uint64_t mark, std::chrono::nanoseconds timeout) {
  auto& s = *state_;
  std::unique_lock lk(s.mu);
  ++s.blocked;
  const bool ok = s.cv.wait_for(lk, timeout, [&] { return s.mark >= mark; });
  --s.blocked;
  if (ok) s.permit = false;
  return ok;
}

bool Notify::trigger_and_wait(const std::function<void()>& trigger, std::chrono::nanoseconds timeout) {
  auto& s = *state_;
  std::unique_lock lk(s.mu);
  // A kept signal from before the registration is stale for this exchange.
  s.permit = false;
  const auto gen = s.broadcast_gen;
  const auto count = s.count;
  ++s.blocked;
  lk.unlock();
  if (trigger) trigger();
  lk.lock();
  const bool ok = s.cv.wait_for(lk, timeout, [&] { return s.broadcast_gen != gen || s.count != count; });
  --s.blocked;
  if (ok) s.permit = false;
  return ok;
}

std::uint64_t Notify::count() const {
  std::lock_guard lk(state_->mu);
  return state_->count;
}

std::uint64_t Notify::mark() const {
  std::lock_guard lk(state_->mu);
  return state_->mark;
}

std::size_t Notify::waiters() const {
  std::lock_guard lk(state_->mu);
  return state_->parked.size() + state_->blocked;
}

void Notify::add_listener() {
  std::lock_guard lk(state_->mu);
  ++state_->listeners;
}

void Notify::remove_listener() {
  std::lock_guard lk(state_->mu);
  if (state_->listeners > 0) --state_->listeners;
}

bool Notify::has_listener() const {
  std::lock_guard lk(state_->mu);
  return state_->listeners > 0;
}

}  // namespace tembrel::util::runtime
