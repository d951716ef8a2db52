#pragma once
// The second clock of user input, for idle detection: a hook on raw keyboard and mouse events,
// run on its own "input-hook" thread and connection, stamps the second of the last real input.
// check_input_hook() turns that stamp into idle seconds and falls back to the system's idle clock
// when no hook is installed or the hook seems lost (then it also reinstalls it, at most once a
// minute).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/input.hpp"
#include "util/clock.hpp"
#include "util/runtime/named_thread.hpp"

namespace tembrel::tracker {

// The listener may run this far ahead of the hook before the hook is presumed lost.
inline constexpr std::uint64_t HOOK_LAG_TOLERANCE_SECS = 10;
// A reinstallation needs more than this many seconds since the last attempt.
inline constexpr std::uint64_t HOOK_REINSTALL_MIN_GAP_SECS = 59;

// What idle detection reads: idle seconds measured from real input, or none when no clock can
// measure any. Given the listener's last-activity second (the activity record's).
class InputIdleClock {
 public:
  virtual ~InputIdleClock() = default;
  virtual std::optional<std::uint64_t> check_input_hook(std::uint64_t listener_last_activity_secs) = 0;
};

// A clock that answers what is set (tests, and programs without a desktop).
class FixedInputIdleClock final : public InputIdleClock {
 public:
  std::optional<std::uint64_t> check_input_hook(std::uint64_t) override {
    const std::int64_t v = idle_.load();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  void set(std::optional<std::uint64_t> idle) { idle_.store(idle ? static_cast<std::int64_t>(*idle) : -1); }

 private:
  std::atomic<std::int64_t> idle_{-1};  // -1: none
};

// Without a thread starter the hook starts its threads itself and owns them: destroying it
// stops the installed hook and joins them. Threads from a given starter belong to whoever gave
// it, and must end before the hook does.
class InputHook final : public InputIdleClock {
 public:
  // Starts a thread by name; the error it could not be created with.
  using ThreadStarter = std::function<std::error_code(std::string name, std::function<void()> body)>;

  InputHook(std::shared_ptr<platform::RawInputSource> source, std::shared_ptr<platform::SystemIdleClock> os_clock,
            std::shared_ptr<const util::Clock> clock, ThreadStarter start_thread = {});
  ~InputHook() override;
  InputHook(const InputHook&) = delete;
  InputHook& operator=(const InputHook&) = delete;

  // Starts one hook thread with a new generation. Once at start-up, then only from check_input_hook.
  void start_input_hook();
  // The body of the "input-hook" thread.
  void input_hook_thread(std::uint64_t generation);
  std::optional<std::uint64_t> check_input_hook(std::uint64_t listener_last_activity_secs) override;

  // What the hook does with one event (the hook thread's procedure). `last_mouse_point` is that
  // thread's own memory of the pointer.
  void on_raw_event(const platform::RawInputEvent& event, std::optional<platform::PointerPoint>& last_mouse_point);

  std::uint64_t hook_generation() const { return hook_generation_.load(); }
  std::uint64_t last_input_secs() const { return last_input_secs_.load(); }
  std::uint64_t last_reinstall_secs() const { return last_reinstall_secs_.load(); }
  // Stops the installed hook's thread (as the process does not, tests do).
  void stop_installed();

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::uint64_t now_secs() const;
  std::int64_t now_boot_ns() const;
  // The current second, on both clocks.
  void stamp_input();
  std::error_code start_owned_thread(std::string name, std::function<void()> body);

  std::shared_ptr<platform::RawInputSource> source_;
  std::shared_ptr<platform::SystemIdleClock> os_clock_;
  std::shared_ptr<const util::Clock> clock_;
  ThreadStarter start_thread_;

  std::atomic<std::uint64_t> next_hook_generation_{1};
  std::atomic<std::uint64_t> hook_generation_{0};
  std::atomic<std::uint64_t> last_input_secs_{0};
  // The last input on the boot-time clock: idle seconds are measured on it, so that the wall
  // clock being set is no idle time (a suspend is, as it should be).
  std::atomic<std::int64_t> last_input_boot_ns_{0};
  std::atomic<bool> hook_lost_warned_{false};
  std::atomic<std::uint64_t> last_reinstall_secs_{0};
  std::atomic<std::int64_t> last_reinstall_boot_ns_{kNever};
  // The session of the thread that installed last: what a reinstallation ends.
  std::mutex session_mu_;
  std::shared_ptr<platform::RawInputSession> installed_session_;
  bool ending_ = false;  // the hook is being destroyed: no thread installs any more
  std::mutex threads_mu_;
  std::vector<util::runtime::NamedThread> threads_;  // the ones it started itself
};

}  // namespace tembrel::tracker
