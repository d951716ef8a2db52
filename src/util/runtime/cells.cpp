#include "util/runtime/cells.hpp"

namespace tembrel::util::runtime {

void Notification::notify_one(std::uint64_t mark) {
  {
    std::lock_guard lock(mu_);
    permit_ = true;
    ++count_;
    if (mark > mark_) mark_ = mark;
  }
  // Waiters wait on different conditions (permit, count, mark): wake them all to re-check.
  cv_.notify_all();
}

void Notification::notify_waiters() {
  {
    std::lock_guard lock(mu_);
    if (waiters_ == 0) return;
    ++broadcast_gen_;
  }
  cv_.notify_all();
}

bool Notification::wait_for(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  const auto gen = broadcast_gen_;
  ++waiters_;
  const bool woke = cv_.wait_for(lock, timeout, [&] { return permit_ || broadcast_gen_ != gen; });
  --waiters_;
  if (!woke) return false;
  if (broadcast_gen_ == gen) permit_ = false;  // a notify_one signal: use it up
  return true;
}

void Notification::clear() {
  std::lock_guard lock(mu_);
  permit_ = false;
}

std::uint64_t Notification::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool Notification::wait_past(std::uint64_t seen, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  ++waiters_;
  const bool ok = cv_.wait_for(lock, timeout, [&] { return count_ > seen; });
  --waiters_;
  if (ok) permit_ = false;
  return ok;
}

bool Notification::wait_mark(std::uint64_t mark, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  ++waiters_;
  const bool ok = cv_.wait_for(lock, timeout, [&] { return mark_ >= mark; });
  --waiters_;
  if (ok) permit_ = false;
  return ok;
}

std::uint64_t Notification::mark() const {
  std::lock_guard lock(mu_);
  return mark_;
}

bool Notification::trigger_and_wait(const std::function<void()>& trigger, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  // A kept signal from before the registration is stale for this exchange.
  permit_ = false;
  const auto gen = broadcast_gen_;
  const auto count = count_;
  ++waiters_;
  lock.unlock();
  if (trigger) trigger();
  lock.lock();
  const bool ok = cv_.wait_for(lock, timeout, [&] { return broadcast_gen_ != gen || count_ != count; });
  --waiters_;
  if (ok) permit_ = false;
  return ok;
}

void Notification::add_listener() {
  std::lock_guard lock(mu_);
  ++listeners_;
}

void Notification::remove_listener() {
  std::lock_guard lock(mu_);
  if (listeners_ > 0) --listeners_;
}

bool Notification::has_listener() const {
  std::lock_guard lock(mu_);
  return listeners_ > 0;
}

}  // namespace tembrel::util::runtime
