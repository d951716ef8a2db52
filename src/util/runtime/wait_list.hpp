#pragma once
// Internal: parking coroutines on a list guarded by the owner's mutex, with per-operation
// cancellation. Included by the runtime's .cpp files only.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tembrel::util::runtime::detail {

namespace asio = boost::asio;
// A parked completion handler with the executor it must be completed on. Held through a
// pointer: Boost 1.81's any_completion_handler move assignment recurses without end.
struct ParkHandler {
  using Erased = asio::any_completion_handler<void(boost::system::error_code)>;
  asio::any_io_executor executor;  // declared first: taken from the handler before it moves
  std::unique_ptr<Erased> handler;

  ParkHandler() = default;
  template <class H>
    requires(!std::is_same_v<std::decay_t<H>, ParkHandler>)
  explicit ParkHandler(H&& h)
      : executor(asio::get_associated_executor(h)), handler(std::make_unique<Erased>(std::forward<H>(h))) {}
};

// Completion code of a wake-up that carried no permit (Notify::notify_waiters).
inline boost::system::error_code woken_without_permit() { return asio::error::make_error_code(asio::error::try_again); }

// Completes `h` on its own executor, never inline.
inline void complete(ParkHandler h, boost::system::error_code ec) {
  auto ex = h.executor;
  asio::post(ex, [h = std::move(h.handler), ec]() mutable { (*h)(ec); });
}

struct Parked {
  ParkHandler handler;
  std::int64_t key = 0;  // free for the owner (a deadline, say)
  bool queued = false;
  std::list<std::shared_ptr<Parked>>::iterator pos;
};

// Owner state: a mutex and the list of parked waiters. S must derive from it.
struct WaitState {
  std::mutex mu;
  std::list<std::shared_ptr<Parked>> parked;

  // Under mu: takes the first waiter's handler out of the list.
  std::optional<ParkHandler> pop_front_locked() {
    if (parked.empty()) return std::nullopt;
    auto p = parked.front();
    parked.pop_front();
    p->queued = false;
    return std::move(p->handler);
  }
  // Under mu: takes every waiter out.
  std::vector<ParkHandler> take_all_locked() {
    std::vector<ParkHandler> out;
    for (auto& p : parked) {
      p->queued = false;
      out.push_back(std::move(p->handler));
    }
    parked.clear();
    return out;
  }
  ~WaitState() {
    // Destroy parked handlers (and the coroutine frames they own) outside the lock.
    std::vector<ParkHandler> drop;
    {
      std::lock_guard lk(mu);
      drop = take_all_locked();
    }
  }
};

// Parks the caller on `state`. `ready(S&)` runs under the mutex: returning true completes at
// once without parking. `key` is stored with the waiter. A cancellation removes the waiter
// and completes with operation_aborted.
// The waiter holds its state weakly (the state is taken by reference, so no copy lives on in
// the caller's frame either): the state owns the parked frames, and a strong reference back
// would keep both alive forever once the owner is gone. When the owner goes, ~WaitState drops
// the waiters.
template <class S, class Ready, class Token>
auto park(const std::shared_ptr<S>& owner_state, Ready ready, std::int64_t key, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [weak_state = std::weak_ptr<S>(owner_state), ready = std::move(ready), key](auto handler) mutable {
        auto state = weak_state.lock();
        if (!state) {
          complete(ParkHandler(std::move(handler)), asio::error::operation_aborted);
          return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lk(state->mu);
        if (ready(*state)) {
          lk.unlock();
          complete(ParkHandler(std::move(handler)), {});
          return;
        }
        auto p = std::make_shared<Parked>();
        p->handler = ParkHandler(std::move(handler));
        p->key = key;
        p->queued = true;
        p->pos = state->parked.insert(state->parked.end(), p);
        // Assigned under the lock: no notifier can complete the handler before this.
        if (slot.is_connected()) {
          std::weak_ptr<S> ws = state;
          std::weak_ptr<Parked> wp = p;
          slot.assign([ws, wp](asio::cancellation_type) {
            auto s = ws.lock();
            auto q = wp.lock();
            if (!s || !q) return;
            std::optional<ParkHandler> h;
            {
              std::lock_guard lk2(s->mu);
              if (!q->queued) return;
              q->queued = false;
              s->parked.erase(q->pos);
              h = std::move(q->handler);
            }
            complete(std::move(*h), asio::error::operation_aborted);
          });
        }
        lk.unlock();
      },
      token);
}

}  // namespace tembrel::util::runtime::detail
