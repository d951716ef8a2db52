#pragma once
// The idle seconds of one tick from the two clocks of user input: the listener's polling and
// the input hooks' (or, failing them, the system's) last-input clock.
#include <cstdint>
#include <optional>

namespace tembrel::timer {

// A stretch in which the listener saw nothing while the other clock kept seeing input (a scroll
// wheel, another device, injected input): the maxima are logged when it ends.
struct HoldOff {
  bool active = false;
  std::int64_t max_listener_idle_secs = 0;
  std::int64_t max_os_idle_secs = 0;
};

// Without the second clock the listener's idle seconds count; with it, the second clock's, and
// the hold-off bookkeeping runs (it changes only `hold_off` and the log).
std::int64_t idle_seconds(std::int64_t listener_idle, std::int64_t threshold, std::optional<std::int64_t> os_idle,
                          HoldOff& hold_off);

}  // namespace tembrel::timer
