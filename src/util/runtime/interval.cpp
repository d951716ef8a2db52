#include "util/runtime/interval.hpp"

#include "util/runtime/timers.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace tembrel::util::runtime {

Interval::Interval(Timers& timers, std::chrono::nanoseconds period)
    : timers_(&timers), period_(period.count() > 0 ? period : std::chrono::nanoseconds{1}),
      next_(timers.clock().now_mono()) {}

Task<MonoTime> Interval::tick() {
  if (timers_->clock().now_mono() < next_) {
    co_await timers_->sleep_until(next_);
    // Due, but this wait lost a race in the same turn: leave the tick for the next call.
    auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  const MonoTime scheduled = next_;
  const auto late = timers_->clock().now_mono() - scheduled;
  // Skip every grid point already passed; the next tick is the first one still ahead.
  next_ = scheduled + period_ * (late / period_ + 1);
  co_return scheduled;
}

void Interval::reset() { next_ = timers_->clock().now_mono() + period_; }

void Interval::skip_missed() {
  const auto now = timers_->clock().now_mono();
  if (now >= next_) next_ += period_ * ((now - next_) / period_ + 1);
}

}  // namespace tembrel::util::runtime
