#include "tracker/listener.hpp"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "shell/events.hpp"
#include "util/log.hpp"
#include "util/runtime/gate.hpp"

namespace tembrel::tracker {
namespace {

constexpr std::string_view kListenerTarget = "tembrel_lib::tracker::listener";

constexpr std::array<bool, 256> make_key_table() {
  std::array<bool, 256> t{};
  auto range = [&t](int from, int to) {
    for (int c = from; c <= to; ++c) t[static_cast<std::size_t>(c)] = true;
  };
  for (int c : {0x08, 0x09, 0x0D, 0x14, 0x1B, 0x20, 0x2D, 0x2E, 0x5B, 0x5C, 0x92}) range(c, c);
  range(0x21, 0x28);  // Page Up .. Down
  range(0x30, 0x39);  // digits
  range(0x41, 0x5A);  // letters
  range(0x60, 0x6B);  // keypad digits, multiply, add
  range(0x6D, 0x6F);  // keypad subtract, decimal point, divide
  range(0x70, 0x83);  // F1 .. F20
  range(0xA0, 0xA5);  // left and right Shift, Ctrl, Alt
  range(0xBA, 0xC0);  // punctuation
  range(0xDB, 0xDE);
  return t;
}
constexpr auto kCountedKeys = make_key_table();

// Sleeps unless stopped first; true when stopped.
bool sleep_or_stop(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return cv.wait_for(lock, stop, d, [] { return false; }) || stop.stop_requested();
}

// Polls until the connection fails (thrown) or `stop` is requested.
void poll_loop(const ListenerEnv& env, ActivityRecord& record, std::stop_token stop) {
  auto opened = env.open_poller();
  if (!opened) throw std::runtime_error(opened.error());
  auto& poller = **opened;
  auto first = poller.read();
  if (!first) throw std::runtime_error(first.error());
  ListenerFrameLogic logic(*first);
  const bool waits = env.wait_for_input && poller.can_wait();
  for (;;) {
    auto frame = poller.read();
    if (!frame) throw std::runtime_error(frame.error());
    const auto polled_at = std::chrono::steady_clock::now();
    const PollVerdict v = logic.on_frame(*frame);
    if (v.any()) record_input(record, v, env.clock->now_utc());
    const bool tracking = record.tracking.load();
    if (!tracking && env.timer_active && !env.timer_active->is_open()) {
      if (!env.timer_active->wait_open(stop)) return;
      // Where the pointer went while nobody looked is no input of the new session.
      auto fresh = poller.read();
      if (!fresh) throw std::runtime_error(fresh.error());
      logic = ListenerFrameLogic(*fresh);
      continue;
    }
    if (tracking && waits && !v.any()) {
      // Nothing held and nothing moved: the desktop tells of the next input, and the state is read
      // then, or after the slow poll's time at the latest. A poll never follows the last one
      // sooner than the fast poll would have.
      auto came = poller.wait_for_input(env.slow_poll, stop);
      if (!came) throw std::runtime_error(came.error());
      if (stop.stop_requested()) return;
      const auto early = polled_at + env.fast_poll - std::chrono::steady_clock::now();
      if (*came && early > std::chrono::steady_clock::duration::zero() &&
          sleep_or_stop(stop, std::chrono::ceil<std::chrono::milliseconds>(early)))
        return;
      continue;
    }
    if (sleep_or_stop(stop, tracking ? env.fast_poll : env.slow_poll)) return;
  }
}

}  // namespace

bool is_counted_key(std::uint8_t vk) { return kCountedKeys[vk]; }

int counted_keys_down(const platform::VirtualKeySet& keys) {
  int n = 0;
  for (std::size_t c = 0; c < keys.size(); ++c) {
    if (keys.test(c) && kCountedKeys[c]) ++n;
  }
  return n;
}

ListenerFrameLogic::ListenerFrameLogic(const platform::InputFrame& first)
    : ref_(first.cursor.value_or(platform::PointerPoint{})) {}

PollVerdict ListenerFrameLogic::on_frame(const platform::InputFrame& frame) {
  const platform::PointerPoint p = frame.cursor.value_or(platform::PointerPoint{});
  // 32-bit differences, as the pointer's coordinates are; the squares are summed unsigned so the
  // widest jump cannot overflow.
  const std::int64_t dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) - static_cast<std::uint32_t>(ref_.x));
  const std::int64_t dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) - static_cast<std::uint32_t>(ref_.y));
  const std::uint64_t dist_sq = static_cast<std::uint64_t>(dx * dx) + static_cast<std::uint64_t>(dy * dy);
  const bool moved = dist_sq >= static_cast<std::uint64_t>(MOVEMENT_THRESHOLD_SQ);
  if (moved) ref_ = p;
  bool button = false;
  for (bool b : frame.buttons) button = button || b;
  return {counted_keys_down(frame.keys_down) > 0, moved || button};
}

void record_input(ActivityRecord& record, PollVerdict verdict, util::UtcTime now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (secs < 1) return;
  record.any_input.store(true);
  record.last_activity_secs.store(static_cast<std::uint64_t>(secs));
  if (verdict.keyboard) record.keyboard_input.store(true);
  if (verdict.mouse) record.mouse_input.store(true);
}

void run_activity_listener(const ListenerEnv& env, ActivityRecord& record, std::stop_token stop) {
  const auto emit = [&env](std::string_view event) {
    if (env.emit_all) env.emit_all(event);
  };
  log::info(kListenerTarget, "[tracker] listener thread started");
  while (!stop.stop_requested()) {
    log::info(kListenerTarget, "[tracker] activity listener running");
    emit(shell::events::kAccessibilityGranted);
    std::string failure;
    try {
      poll_loop(env, record, stop);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (stop.stop_requested()) return;
    const auto pause_s = std::chrono::duration_cast<std::chrono::seconds>(env.restart_pause).count();
    log::warn(kListenerTarget, "[tracker] poll panicked (accessibility revoked?) \u2014 restarting in {}s", pause_s);
    log::info(kListenerTarget, "[tracker] poll failure: {}", failure);
    emit(shell::events::kAccessibilityRequired);
    if (sleep_or_stop(stop, env.restart_pause)) return;
  }
}

}  // namespace tembrel::tracker
