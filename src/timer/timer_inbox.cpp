#include "timer/timer_inbox.hpp"

namespace tembrel::timer {

std::string_view tag_name(TimerCommandTag tag) {
  switch (tag) {
    case TimerCommandTag::Start: return "Start";
    case TimerCommandTag::Stop: return "Stop";
    case TimerCommandTag::KeepIdleTime: return "KeepIdleTime";
    case TimerCommandTag::ResumeAfterIdle: return "ResumeAfterIdle";
    case TimerCommandTag::Break: return "Break";
    case TimerCommandTag::IdleWindowReady: return "IdleWindowReady";
  }
  return "Unknown";
}

TimerInbox::TimerInbox(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

SendStatus TimerInbox::send_impl(TimerCommand cmd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                 bool wait, std::uint64_t* ticket) {
  std::function<void()> hook;
  {
    std::unique_lock lock(mu_);
    auto has_room = [&] { return closed_ || queue_.size() < capacity_; };
    if (!wait) {
      if (!has_room()) return SendStatus::TimedOut;
    } else if (deadline) {
      if (!room_.wait_until(lock, *deadline, has_room)) return SendStatus::TimedOut;
    } else {
      room_.wait(lock, has_room);
    }
    if (closed_) return SendStatus::Closed;
    if (cmd.tag == TimerCommandTag::Stop) {
      cmd.ticket = ++stop_seq_;
      if (ticket) *ticket = cmd.ticket;
    }
    queue_.push_back(std::move(cmd));
    hook = on_message_;
  }
  ready_.notify_one();
  if (hook) hook();
  return SendStatus::Sent;
}

SendStatus TimerInbox::send(TimerCommand cmd) { return send_impl(std::move(cmd), std::nullopt, true); }

SendStatus TimerInbox::send_for(TimerCommand cmd, std::chrono::nanoseconds timeout) {
  return send_impl(std::move(cmd), std::chrono::steady_clock::now() + timeout, true);
}

SendStatus TimerInbox::try_send(TimerCommand cmd) { return send_impl(std::move(cmd), std::nullopt, false); }

SendStatus TimerInbox::send_stop(std::optional<std::chrono::nanoseconds> timeout, std::uint64_t& ticket) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  return send_impl(TimerCommand::stop(), deadline, true, &ticket);
}

std::optional<TimerCommand> TimerInbox::try_recv(RecvStatus* status) {
  std::optional<TimerCommand> out;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      if (status) *status = closed_ ? RecvStatus::Closed : RecvStatus::TimedOut;
      return std::nullopt;
    }
    out = std::move(queue_.front());
    queue_.pop_front();
    if (status) *status = RecvStatus::Received;
  }
  room_.notify_one();
  return out;
}

RecvStatus TimerInbox::recv_until(std::chrono::steady_clock::time_point deadline, TimerCommand& out) {
  {
    std::unique_lock lock(mu_);
    if (!ready_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); })) return RecvStatus::TimedOut;
    if (queue_.empty()) return RecvStatus::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
  }
  room_.notify_one();
  return RecvStatus::Received;
}

bool TimerInbox::wait_ready_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return ready_.wait_until(lock, deadline, [&] { return closed_ || !queue_.empty(); });
}

void TimerInbox::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  room_.notify_all();
  ready_.notify_all();
}

bool TimerInbox::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t TimerInbox::size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TimerInbox::set_on_message(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_message_ = std::move(hook);
}

SendStatus TimerSender::send(TimerCommand cmd) const {
  return inbox_ ? inbox_->send(std::move(cmd)) : SendStatus::Closed;
}
SendStatus TimerSender::send_for(TimerCommand cmd, std::chrono::nanoseconds timeout) const {
  return inbox_ ? inbox_->send_for(std::move(cmd), timeout) : SendStatus::Closed;
}
SendStatus TimerSender::try_send(TimerCommand cmd) const {
  return inbox_ ? inbox_->try_send(std::move(cmd)) : SendStatus::Closed;
}

}  // namespace tembrel::timer
