#include "platform/fake/fake_input.hpp"

namespace tembrel::platform::fake {

class FakePoller final : public InputPoller {
 public:
  FakePoller(std::shared_ptr<FakeInputDesk> desk, bool can_wait) : desk_(std::move(desk)), can_wait_(can_wait) {}
  std::expected<InputFrame, PollFailure> read() override {
    if (dead_) return std::unexpected(PollFailure{"connection closed"});
    {
      std::lock_guard lock(desk_->mu_);
      seen_ = desk_->input_events_;
    }
    auto r = desk_->next();
    if (!r) dead_ = true;
    return r;
  }
  bool can_wait() const override { return can_wait_; }
  std::expected<bool, std::string> wait_for_input(std::chrono::milliseconds timeout, std::stop_token stop) override {
    if (!can_wait_) return false;
    std::unique_lock lock(desk_->mu_);
    ++desk_->waits_;
    const bool came = desk_->input_.wait_for(lock, stop, timeout, [this] { return desk_->input_events_ > seen_; });
    seen_ = desk_->input_events_;
    return came;
  }

 private:
  std::shared_ptr<FakeInputDesk> desk_;
  bool can_wait_;
  bool dead_ = false;
  std::uint64_t seen_ = 0;
};

void FakeInputDesk::queue_frame(InputFrame frame) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(frame));
}

void FakeInputDesk::set_frame(InputFrame frame) {
  std::lock_guard lock(mu_);
  current_ = std::move(frame);
}

void FakeInputDesk::fail_reads(int n) {
  std::lock_guard lock(mu_);
  fail_reads_ = n;
}

void FakeInputDesk::fail_opens(bool fail) {
  std::lock_guard lock(mu_);
  fail_opens_ = fail;
}

void FakeInputDesk::hang_reads(int n, std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(mu_);
  hang_left_ = n;
  hang_limit_ = limit;
}

void FakeInputDesk::end_hang() {
  std::lock_guard lock(mu_);
  hang_left_ = 0;
  ++hangs_ended_;
  input_.notify_all();
}

int FakeInputDesk::hung_reads() const {
  std::lock_guard lock(mu_);
  return hung_reads_;
}

void FakeInputDesk::let_pollers_wait(bool can) {
  std::lock_guard lock(mu_);
  can_wait_ = can;
}

void FakeInputDesk::input_event() {
  std::lock_guard lock(mu_);
  ++input_events_;
  input_.notify_all();
}

int FakeInputDesk::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

int FakeInputDesk::opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

int FakeInputDesk::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

InputPollerOpener FakeInputDesk::opener() {
  return [self = shared_from_this()]() -> std::expected<std::unique_ptr<InputPoller>, std::string> {
    std::lock_guard lock(self->mu_);
    ++self->opens_;
    if (self->fail_opens_) return std::unexpected(std::string("cannot open display"));
    return std::make_unique<FakePoller>(self, self->can_wait_);
  };
}

std::expected<InputFrame, PollFailure> FakeInputDesk::next() {
  std::unique_lock lock(mu_);
  ++reads_;
  if (hang_left_ > 0) {
    --hang_left_;
    ++hung_reads_;
    const auto ended = hangs_ended_;
    const auto over = [this, ended] { return hangs_ended_ != ended; };
    if (!hang_limit_) {
      input_.wait(lock, over);
    } else if (!input_.wait_for(lock, *hang_limit_, over)) {
      return std::unexpected(PollFailure{"the desktop did not answer in time", true});
    }
  }
  if (fail_reads_ > 0) {
    --fail_reads_;
    return std::unexpected(PollFailure{"connection lost"});
  }
  if (!queued_.empty()) {
    current_ = std::move(queued_.front());
    queued_.pop_front();
  }
  return current_;
}

RawInputSession::End FakeRawInputSession::run(const std::function<void(const RawInputEvent&)>& on_event) {
  std::unique_lock lock(mu_);
  running_ = true;
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || lost_ || !events_.empty(); });
    while (!events_.empty()) {
      auto e = events_.front();
      events_.pop_front();
      lock.unlock();
      on_event(e);
      lock.lock();
    }
    if (stop_ || lost_) break;
  }
  running_ = false;
  cv_.notify_all();
  return stop_ ? End::Stopped : End::ConnectionLost;
}

void FakeRawInputSession::stop() {
  std::lock_guard lock(mu_);
  stop_ = true;
  cv_.notify_all();
}

void FakeRawInputSession::inject(RawInputEvent event) {
  std::lock_guard lock(mu_);
  events_.push_back(event);
  cv_.notify_all();
}

void FakeRawInputSession::lose_connection() {
  std::lock_guard lock(mu_);
  lost_ = true;
  cv_.notify_all();
}

bool FakeRawInputSession::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool FakeRawInputSession::stopped() const {
  std::lock_guard lock(mu_);
  return stop_;
}

std::expected<std::shared_ptr<RawInputSession>, HookInstallError> FakeRawInputSource::install() {
  std::lock_guard lock(mu_);
  ++installs_;
  if (refuse_) return std::unexpected(*refuse_);
  last_ = std::make_shared<FakeRawInputSession>();
  return last_;
}

void FakeRawInputSource::refuse(std::optional<HookInstallError> error) {
  std::lock_guard lock(mu_);
  refuse_ = std::move(error);
}

int FakeRawInputSource::installs() const {
  std::lock_guard lock(mu_);
  return installs_;
}

std::shared_ptr<FakeRawInputSession> FakeRawInputSource::last_session() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::optional<std::uint64_t> FakeSystemIdleClock::idle_seconds() {
  std::lock_guard lock(mu_);
  ++reads_;
  return secs_;
}

void FakeSystemIdleClock::set(std::optional<std::uint64_t> secs) {
  std::lock_guard lock(mu_);
  secs_ = secs;
}

int FakeSystemIdleClock::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace tembrel::platform::fake
