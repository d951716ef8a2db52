#pragma once
// The slots in which the input hooks (or the system's idle clock) saw the member's input, noted
// by the timer while the slot is open. The sync engine keeps such a slot even when its counted
// activity is nil: a counter that stalled must not turn worked time into a discard. Kept for the
// life of the process, the newest ones only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>

namespace tembrel::timer {

class SlotsWithInput {
 public:
  // At most this many slots are remembered (weeks of ten-minute slots).
  static constexpr std::size_t kLimit = 8192;

  void add(std::int64_t slot_id) {
    std::lock_guard lock(mu_);
    if (!ids_.insert(slot_id).second) return;
    order_.push_back(slot_id);
    if (order_.size() > kLimit) {
      ids_.erase(order_.front());
      order_.pop_front();
    }
  }
  bool contains(std::int64_t slot_id) const {
    std::lock_guard lock(mu_);
    return ids_.contains(slot_id);
  }

 private:
  mutable std::mutex mu_;
  std::set<std::int64_t> ids_;
  std::deque<std::int64_t> order_;
};

}  // namespace tembrel::timer
