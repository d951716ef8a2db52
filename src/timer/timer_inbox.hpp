#pragma once
// The timer actor's inbox: a bounded, ordered channel of TimerCommand with many senders and one
// receiver. Senders wait for room (the inbox holds at most TIMER_CHANNEL_CAPACITY messages).
// Waiting calls block the calling thread: call them from the blocking pool or a thread of
// one's own, never from a runtime worker.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "timer/timer_command.hpp"

namespace tembrel::util::runtime {
template <class T>
class Channel;
}

namespace tembrel::timer {

inline constexpr std::size_t TIMER_CHANNEL_CAPACITY = 8;

enum class SendStatus { Sent, TimedOut, Closed };
enum class RecvStatus { Received, TimedOut, Closed };

class TimerInbox {
 public:
  explicit TimerInbox(std::size_t capacity = TIMER_CHANNEL_CAPACITY);
  ~TimerInbox();
  TimerInbox(const TimerInbox&) = delete;
  TimerInbox& operator=(const TimerInbox&) = delete;

  SendStatus send(TimerCommand cmd);  // waits as long as it takes
  SendStatus send_for(TimerCommand cmd, std::chrono::nanoseconds timeout);
  SendStatus try_send(TimerCommand cmd);
  // Queues a Stop (timeout: none waits as long as it takes) and tells its ticket.
  SendStatus send_stop(std::optional<std::chrono::nanoseconds> timeout, std::uint64_t& ticket);
  // Queues a Start and tells its ticket (Starts count on their own: 1, 2, ...).
  SendStatus send_start(std::string project_id, std::chrono::nanoseconds timeout, std::uint64_t& ticket);

  // Receiver side (the timer actor only).
  std::optional<TimerCommand> try_recv(RecvStatus* status = nullptr);
  RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, TimerCommand& out);
  // Waits until a message is there or the deadline passed, without taking it.
  // Returns false at the deadline; true when a message waits or the inbox is closed.
  bool wait_ready_until(std::chrono::steady_clock::time_point deadline);

  // Ends the inbox: senders get Closed; the receiver still takes what is queued, then Closed.
  void close();
  bool closed() const;
  std::size_t size() const;
  std::size_t capacity() const;

 private:
  SendStatus send_impl(TimerCommand cmd, std::optional<std::chrono::steady_clock::time_point> deadline,
                       bool wait, std::uint64_t* ticket = nullptr);
  std::unique_ptr<util::runtime::Channel<TimerCommand>> channel_;
  std::uint64_t stop_seq_ = 0;  // written only under the channel's lock (the stamp)
  std::uint64_t start_seq_ = 0;
};

// The sending end that TimerHandle carries; copies share one inbox.
class TimerSender {
 public:
  TimerSender() = default;
  explicit TimerSender(std::shared_ptr<TimerInbox> inbox) : inbox_(std::move(inbox)) {}

  SendStatus send(TimerCommand cmd) const;
  SendStatus send_for(TimerCommand cmd, std::chrono::nanoseconds timeout) const;
  SendStatus try_send(TimerCommand cmd) const;
  const std::shared_ptr<TimerInbox>& inbox() const { return inbox_; }
  explicit operator bool() const { return inbox_ != nullptr; }

 private:
  std::shared_ptr<TimerInbox> inbox_;
};

}  // namespace tembrel::timer
