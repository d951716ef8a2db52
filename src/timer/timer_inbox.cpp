#include "timer/timer_inbox.hpp"

#include "util/runtime/channel.hpp"

namespace tembrel::timer {

TimerInbox::TimerInbox(std::size_t capacity)
    : channel_(std::make_unique<util::runtime::Channel<TimerCommand>>(capacity)) {}
TimerInbox::~TimerInbox() = default;

SendStatus TimerInbox::send_impl(TimerCommand cmd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                 bool wait, std::uint64_t* ticket) {
  // Tickets are handed out under the channel's lock, so they rise in queue order.
  // A Start is numbered only when its sender waits for the answer.
  auto stamp = [&](TimerCommand& c) {
    if (c.tag == TimerCommandTag::Stop)
      c.ticket = ++stop_seq_;
    else if (c.tag == TimerCommandTag::Start && ticket)
      c.ticket = ++start_seq_;
    else
      return;
    if (ticket) *ticket = c.ticket;
  };
  if (!wait) {
    auto sent = channel_->try_send_stamped(std::move(cmd), stamp);
    if (sent) return SendStatus::Sent;
    return sent.error() == util::runtime::TrySendError::Closed ? SendStatus::Closed : SendStatus::TimedOut;
  }
  switch (channel_->send_blocking(std::move(cmd), deadline, stamp)) {
    case util::runtime::SendOutcome::Sent: return SendStatus::Sent;
    case util::runtime::SendOutcome::TimedOut: return SendStatus::TimedOut;
    case util::runtime::SendOutcome::Closed: break;
  }
  return SendStatus::Closed;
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

SendStatus TimerInbox::send_start(std::string project_id, std::chrono::nanoseconds timeout, std::uint64_t& ticket) {
  return send_impl(TimerCommand::start(std::move(project_id)), std::chrono::steady_clock::now() + timeout, true,
                   &ticket);
}

std::optional<TimerCommand> TimerInbox::try_recv(RecvStatus* status) {
  auto out = channel_->try_receive();
  // Once closed nothing more comes in: a second look tells an empty end from a late value.
  if (!out && channel_->is_closed()) out = channel_->try_receive();
  if (status) *status = out ? RecvStatus::Received : channel_->is_closed() ? RecvStatus::Closed : RecvStatus::TimedOut;
  return out;
}

RecvStatus TimerInbox::recv_until(std::chrono::steady_clock::time_point deadline, TimerCommand& out) {
  if (!channel_->wait_ready_blocking(deadline)) return RecvStatus::TimedOut;
  auto got = channel_->try_receive();
  if (!got) return RecvStatus::Closed;
  out = std::move(*got);
  return RecvStatus::Received;
}

bool TimerInbox::wait_ready_until(std::chrono::steady_clock::time_point deadline) {
  return channel_->wait_ready_blocking(deadline);
}

void TimerInbox::close() { channel_->close(); }
bool TimerInbox::closed() const { return channel_->is_closed(); }
std::size_t TimerInbox::size() const { return channel_->size(); }
std::size_t TimerInbox::capacity() const { return channel_->capacity(); }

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
