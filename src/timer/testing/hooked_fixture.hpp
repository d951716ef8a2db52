#pragma once
// The timer actor of TimerFixture with the input hook the program has, on a fake raw input
// source: what the member types reaches the hook, and the activity listener too unless it stalled.
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fake/fake_input.hpp"
#include "support/wait_for.hpp"
#include "timer/testing/timer_fixture.hpp"
#include "tracker/input_hook.hpp"

namespace tembrel::timer::testing {

class HookedTimerFixture : public TimerFixture {
 protected:
  HookedTimerFixture() {
    hook_ = std::make_shared<tracker::InputHook>(source_, std::make_shared<platform::fake::FakeSystemIdleClock>(),
                                                 clock_, [this](std::string, std::function<void()> body) {
                                                   threads_.emplace_back(std::move(body));
                                                   return std::error_code{};
                                                 });
    check_input_hook_ = [hook = hook_](std::uint64_t listener) { return hook->check_input_hook(listener); };
    hook_->start_input_hook();
    (void)tembrel::testing::wait_for([this] { return hook_->hook_generation() != 0; }, std::chrono::seconds{2},
                                     std::chrono::milliseconds{5});
  }
  ~HookedTimerFixture() override {
    hook_->stop_installed();
    for (auto& t : threads_) t.join();
  }
  // The member types in this second: the hook sees it, and the listener too unless it `stalled`.
  void type(bool stalled = false) {
    hook_->on_raw_event({platform::RawInputKind::Key, {}}, pointer_);
    if (stalled) return;
    cells_.activity->last_activity_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now_utc().time_since_epoch()).count());
  }

  std::shared_ptr<platform::fake::FakeRawInputSource> source_ = std::make_shared<platform::fake::FakeRawInputSource>();
  std::shared_ptr<tracker::InputHook> hook_;
  std::vector<std::thread> threads_;
  std::optional<platform::PointerPoint> pointer_;
};

}  // namespace tembrel::timer::testing
