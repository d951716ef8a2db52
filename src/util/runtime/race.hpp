#pragma once
// Waiting for the first of several awaitables; the others are cancelled and awaited before
// race() returns. This header pulls in Asio's operators: include it only where races are run.
#include "util/runtime/task.hpp"
#include "util/runtime/timers.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

namespace tembrel::util::runtime {

template <class T>
using race_slot_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Index of the winner = index of the alternative in the variant (void results are monostate).
// An exception of the first finisher is rethrown.
template <class A, class B, class... R>
Task<std::variant<race_slot_t<A>, race_slot_t<B>, race_slot_t<R>...>> race(Task<A> a, Task<B> b, Task<R>... rest) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_return co_await ((std::move(a) || std::move(b)) || ... || std::move(rest));
}

// `task`'s value, or nullopt when `limit` passes first (the task is then cancelled).
template <class T>
Task<std::optional<race_slot_t<T>>> with_timeout(Timers& timers, std::chrono::nanoseconds limit, Task<T> task) {
  auto r = co_await race(std::move(task), timers.sleep_for(limit));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

}  // namespace tembrel::util::runtime
