#include "util/runtime/notify.hpp"

#include "util/runtime/race.hpp"
#include "util/runtime/timers.hpp"
#include "util/runtime/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tembrel::util::runtime {

struct Notify::State : detail::WaitState {
  bool permit = false;
};

Notify::Notify() : state_(std::make_shared<State>()) {}
Notify::~Notify() = default;

void Notify::notify_one() {
  std::optional<detail::ParkHandler> h;
  {
    std::lock_guard lk(state_->mu);
    h = state_->pop_front_locked();
    if (!h) state_->permit = true;
  }
  if (h) detail::complete(std::move(*h), {});
}

void Notify::notify_waiters() {
  std::vector<detail::ParkHandler> all;
  {
    std::lock_guard lk(state_->mu);
    all = state_->take_all_locked();
  }
  for (auto& h : all) detail::complete(std::move(h), detail::woken_without_permit());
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

std::size_t Notify::waiters() const {
  std::lock_guard lk(state_->mu);
  return state_->parked.size();
}

}  // namespace tembrel::util::runtime
