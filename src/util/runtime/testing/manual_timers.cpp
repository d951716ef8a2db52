#include "util/runtime/testing/manual_timers.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "util/runtime/wait_list.hpp"

namespace tembrel::util::runtime {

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
