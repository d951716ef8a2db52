#pragma once
// How the timer actor answers the Start a command queued: the command waits for the answer to its
// own Start, so a Start that could not be written is answered as an error, not as done.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tembrel::timer {

class StartAnswers {
 public:
  // The answer to the Start with `ticket` (tickets are answered in the order they were given):
  // none when it started or had nothing to do, else the member's text of why it did not start.
  void answer(std::uint64_t ticket, std::optional<std::string> failure);
  // Waits for the answer to `ticket`: the outer none when none came within `timeout`.
  // Blocks the calling thread: never call it on a runtime worker.
  std::optional<std::optional<std::string>> wait(std::uint64_t ticket, std::chrono::nanoseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t answered_ = 0;
  std::map<std::uint64_t, std::string> failures_;  // only the recent ones are kept
};

}  // namespace tembrel::timer
