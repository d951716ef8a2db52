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

// A poll the desktop did not answer in time: the connection is dropped and opened again at once.
struct UnansweredPoll : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the poll loop tells the thread around it of its progress.
struct LoopProgress {
  ListenerPulse* pulse = nullptr;
  bool answered = false;  // some poll of this loop was answered
  void beat() {
    if (pulse) pulse->beat();
  }
  void park() {
    if (pulse) pulse->park();
  }
};

// A reading, or the failure thrown.
platform::InputFrame read_or_throw(platform::InputPoller& poller, LoopProgress& progress) {
  auto frame = poller.read();
  if (!frame) {
    if (frame.error().timed_out) throw UnansweredPoll(frame.error().text);
    throw std::runtime_error(frame.error().text);
  }
  progress.answered = true;
  progress.beat();
  return *std::move(frame);
}

// Polls until the connection fails (thrown) or `stop` is requested.
void poll_loop(const ListenerEnv& env, ActivityRecord& record, std::stop_token stop, LoopProgress& progress) {
  progress.beat();
  auto opened = env.open_poller();
  if (!opened) throw std::runtime_error(opened.error());
  auto& poller = **opened;
  ListenerFrameLogic logic(read_or_throw(poller, progress));
  const bool waits = env.wait_for_input && poller.can_wait();
  for (;;) {
    const auto frame = read_or_throw(poller, progress);
    const auto polled_at = std::chrono::steady_clock::now();
    const PollVerdict v = logic.on_frame(frame);
    if (v.any()) record_input(record, v, env.clock->now_utc());
    const bool tracking = record.tracking.load();
    if (!tracking && env.timer_active && !env.timer_active->is_open()) {
      progress.park();
      if (!env.timer_active->wait_open(stop)) return;
      progress.beat();
      // Where the pointer went while nobody looked is no input of the new session.
      logic = ListenerFrameLogic(read_or_throw(poller, progress));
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
  LoopProgress progress{env.pulse.get()};
  bool reconnecting = false;  // after an unanswered poll, until a poll is answered again
  while (!stop.stop_requested()) {
    if (!reconnecting) {
      log::info(kListenerTarget, "[tracker] activity listener running");
      emit(shell::events::kAccessibilityGranted);
    }
    std::string failure;
    progress.answered = false;
    try {
      poll_loop(env, record, stop, progress);
    } catch (const UnansweredPoll& e) {
      if (stop.stop_requested()) return;
      if (!reconnecting || progress.answered) {
        log::warn(kListenerTarget, "[tracker] the desktop did not answer a poll ({}) \u2014 reconnecting", e.what());
      }
      reconnecting = true;
      continue;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
    if (stop.stop_requested()) return;
    reconnecting = false;
    const auto pause_s = std::chrono::duration_cast<std::chrono::seconds>(env.restart_pause).count();
    log::warn(kListenerTarget, "[tracker] poll panicked (accessibility revoked?) \u2014 restarting in {}s", pause_s);
    log::info(kListenerTarget, "[tracker] poll failure: {}", failure);
    emit(shell::events::kAccessibilityRequired);
    progress.park();
    if (sleep_or_stop(stop, env.restart_pause)) return;
  }
}

}  // namespace tembrel::tracker
