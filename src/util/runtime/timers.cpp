#include "util/runtime/timers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tembrel::util::runtime {

Task<void> Timers::sleep_for(std::chrono::nanoseconds d) { return sleep_until(clock().now_mono() + d); }

SteadyTimers::SteadyTimers(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

Task<void> SteadyTimers::sleep_until(MonoTime deadline) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  t.expires_at(deadline);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace tembrel::util::runtime
