#pragma once
// The activity listener: for the life of the process it polls the pointer, the mouse buttons and
// the keyboard, raises the input flags of the activity record whenever it sees input and stamps
// the second. It polls every 100 ms while the timer tracks and every second otherwise; while the
// timer is stopped nothing reads what it sees, and given the timer's gate it waits for that.
// While it tracks and its last poll saw nothing held and nothing moved, it waits for the desktop
// to report input (a second at most) and polls at once then: the flags of each second are those
// the 100 ms poll gives, without ten polls a second of a machine nobody uses.
// A desktop that does not answer a poll within the poller's limit gets a new connection at once,
// with one warning until a poll is answered again; any other failure pauses polling (below).
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "platform/input.hpp"
#include "tracker/activity_record.hpp"
#include "util/clock.hpp"
#include "util/runtime/gate_fwd.hpp"

namespace tembrel::tracker {

inline constexpr std::int64_t MOVEMENT_THRESHOLD_SQ = 5;
inline constexpr auto FAST_POLL = std::chrono::milliseconds{100};
inline constexpr auto SLOW_POLL = std::chrono::milliseconds{1000};
inline constexpr auto LISTENER_RESTART_PAUSE = std::chrono::seconds{30};

// Whether a virtual-key code counts as keyboard input (107 codes; the generic Shift, Ctrl and Alt
// codes, the mouse buttons, locks other than Caps Lock and media keys do not).
bool is_counted_key(std::uint8_t vk);
int counted_keys_down(const platform::VirtualKeySet& keys);

struct PollVerdict {
  bool keyboard = false;
  bool mouse = false;
  bool any() const { return keyboard || mouse; }
};

// One poll's decision. The reference point moves only when the pointer moved past the
// threshold, so slow drifts add up until they count.
class ListenerFrameLogic {
 public:
  explicit ListenerFrameLogic(const platform::InputFrame& first);
  PollVerdict on_frame(const platform::InputFrame& frame);
  platform::PointerPoint reference() const { return ref_; }

 private:
  platform::PointerPoint ref_;
};

// Stores a poll that saw input into the record at `now`. Nothing is stored for a clock that
// reads less than one whole second after 1970.
void record_input(ActivityRecord& record, PollVerdict verdict, util::UtcTime now);

// How the listener shows the watchdog that it is alive: the monotonic time of its last sign of
// progress (a poll answered, or a new connection being opened), or parked while it waits on
// purpose (for the timer to need input sensing, or out the pause after a failure). Parked too
// before the thread first beats.
class ListenerPulse {
 public:
  using Clock = std::chrono::steady_clock;
  void beat(Clock::time_point now = Clock::now()) { last_ns_.store(now.time_since_epoch().count()); }
  void park() { last_ns_.store(kParked); }
  // How long the listener has shown no progress at `now`; none while it is parked.
  std::optional<Clock::duration> silent_for(Clock::time_point now = Clock::now()) const {
    const auto last = last_ns_.load();
    if (last == kParked) return std::nullopt;
    return now - Clock::time_point(Clock::duration(last));
  }

 private:
  static constexpr Clock::rep kParked = INT64_MIN;
  std::atomic<Clock::rep> last_ns_{kParked};
};

struct ListenerEnv {
  platform::InputPollerOpener open_poller;
  std::shared_ptr<const util::Clock> clock;
  // Emits an event with a null payload to every window; failures ignored.
  std::function<void(std::string_view event)> emit_all;
  std::chrono::milliseconds fast_poll = FAST_POLL;
  std::chrono::milliseconds slow_poll = SLOW_POLL;
  std::chrono::milliseconds restart_pause = LISTENER_RESTART_PAUSE;
  // While tracking with nobody at the machine, wait for input where the poller can instead of
  // polling at the fast pace.
  bool wait_for_input = true;
  // Open while the timer needs input sensing; when set and closed, polling waits for it to open
  // and then starts from a fresh reference point. Empty: polls all the time.
  std::shared_ptr<util::runtime::Gate> timer_active;
  // Beaten at each sign of progress, when given.
  std::shared_ptr<ListenerPulse> pulse;
};

// The body of the "activity-listener" thread. Returns only when `stop` is requested (tests).
void run_activity_listener(const ListenerEnv& env, ActivityRecord& record, std::stop_token stop = {});

}  // namespace tembrel::tracker
