#include "util/runtime/timers.hpp"

#include "util/runtime/wait_list.hpp"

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

struct ManualTimers::State : detail::WaitState {};

namespace {
std::int64_t ticks(MonoTime t) { return t.time_since_epoch().count(); }
}  // namespace

ManualTimers::ManualTimers(std::shared_ptr<ManualClock> clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {}
ManualTimers::~ManualTimers() = default;

Task<void> ManualTimers::sleep_until(MonoTime deadline) {
  auto* clock = clock_.get();
  auto ready = [clock, deadline](State&) { return clock->now_mono() >= deadline; };
  co_await detail::park(state_, ready, ticks(deadline), boost::asio::use_awaitable);
}

std::size_t ManualTimers::fire_due() {
  const auto now = ticks(clock_->now_mono());
  std::vector<std::pair<std::int64_t, detail::ParkHandler>> due;
  {
    std::lock_guard lk(state_->mu);
    for (auto it = state_->parked.begin(); it != state_->parked.end();) {
      if ((*it)->key <= now) {
        (*it)->queued = false;
        due.emplace_back((*it)->key, std::move((*it)->handler));
        it = state_->parked.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Earliest deadline first; equal deadlines in the order they were set.
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& d : due) detail::complete(std::move(d.second), {});
  return due.size();
}

std::optional<MonoTime> ManualTimers::next_deadline() const {
  std::lock_guard lk(state_->mu);
  std::optional<std::int64_t> best;
  for (auto& p : state_->parked)
    if (!best || p->key < *best) best = p->key;
  if (!best) return std::nullopt;
  return MonoTime{MonoTime::duration{*best}};
}

std::size_t ManualTimers::sleepers() const {
  std::lock_guard lk(state_->mu);
  return state_->parked.size();
}

}  // namespace tembrel::util::runtime
