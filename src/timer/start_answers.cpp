#include "timer/start_answers.hpp"

namespace tembrel::timer {
namespace {
// Failures older than this many Starts have no waiter any more.
constexpr std::uint64_t kKeptFailures = 16;
}  // namespace

void StartAnswers::answer(std::uint64_t ticket, std::optional<std::string> failure) {
  {
    std::lock_guard lock(mu_);
    if (ticket > answered_) answered_ = ticket;
    if (failure) failures_[ticket] = std::move(*failure);
    while (!failures_.empty() && failures_.begin()->first + kKeptFailures < answered_) failures_.erase(failures_.begin());
  }
  cv_.notify_all();
}

std::optional<std::optional<std::string>> StartAnswers::wait(std::uint64_t ticket, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return answered_ >= ticket; })) return std::nullopt;
  const auto it = failures_.find(ticket);
  if (it == failures_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

}  // namespace tembrel::timer
