#include "util/runtime/gate.hpp"

#include "util/runtime/wait_list.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tembrel::util::runtime {

struct Gate::State : detail::WaitState {
  bool open = false;
  // Threads wait on the same mutex as the parked coroutines.
  std::condition_variable_any threads;
};

std::shared_ptr<Gate> make_gate(bool open) { return std::make_shared<Gate>(open); }

Gate::Gate(bool open) : state_(std::make_shared<State>()) { state_->open = open; }
Gate::~Gate() = default;

bool Gate::is_open() const {
  std::lock_guard lk(state_->mu);
  return state_->open;
}

void Gate::set(bool open) {
  std::vector<detail::ParkHandler> woken;
  {
    std::lock_guard lk(state_->mu);
    if (state_->open == open) return;
    state_->open = open;
    if (open) woken = state_->take_all_locked();
  }
  if (!open) return;
  state_->threads.notify_all();
  for (auto& h : woken) detail::complete(std::move(h), {});
}

Task<void> Gate::until_open() {
  auto ready = [](State& s) { return s.open; };
  auto [ec] = co_await detail::park(state_, ready, 0, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) throw boost::system::system_error(ec);
}

Task<void> Gate::until_open(const std::weak_ptr<Gate>& gate) {
  auto ready = [](State& s) { return s.open; };
  auto held = gate.lock();
  if (!held) throw boost::system::system_error(boost::asio::error::operation_aborted);
  // The parked operation keeps the state weakly; the gate is let go before it parks.
  auto parked = detail::park(held->state_, ready, 0, boost::asio::as_tuple(boost::asio::use_awaitable));
  held.reset();
  auto [ec] = co_await std::move(parked);
  if (ec) throw boost::system::system_error(ec);
}

bool Gate::is_closed(const std::weak_ptr<Gate>& gate) {
  const auto held = gate.lock();
  return held && !held->is_open();
}

bool Gate::wait_open(std::stop_token stop) {
  std::unique_lock lk(state_->mu);
  return state_->threads.wait(lk, stop, [this] { return state_->open; });
}

}  // namespace tembrel::util::runtime
