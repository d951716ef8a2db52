#include "timer/idle_source.hpp"

#include <algorithm>

#include "timer/log_targets.hpp"
#include "util/log.hpp"

namespace tembrel::timer {
namespace {

enum class HoldOffEnd { ListenerResumed, OsClockReached };

void log_idle_holdoff(const HoldOff& h, HoldOffEnd end) {
  if (end == HoldOffEnd::ListenerResumed)
    log::info(kIdleSourceTarget,
              "[timer] idle held off \u2014 ended: listener input resumed after {}s; the OS clock never got older than "
              "{}s",
              h.max_listener_idle_secs, h.max_os_idle_secs);
  else
    log::info(kIdleSourceTarget,
              "[timer] idle held off \u2014 ended: OS clock reached the threshold after {}s of listener silence; the "
              "OS clock never got older than {}s",
              h.max_listener_idle_secs, h.max_os_idle_secs);
}

}  // namespace

std::int64_t idle_seconds(std::int64_t listener_idle, std::int64_t threshold, std::optional<std::int64_t> os_idle,
                          HoldOff& hold_off) {
  if (!os_idle) {
    hold_off.active = false;
    return listener_idle;
  }
  const std::int64_t os = *os_idle;
  if (listener_idle < threshold) {
    if (hold_off.active) {
      log_idle_holdoff(hold_off, HoldOffEnd::ListenerResumed);
      hold_off.active = false;
    }
  } else if (hold_off.active) {
    hold_off.max_listener_idle_secs = std::max(hold_off.max_listener_idle_secs, listener_idle);
    hold_off.max_os_idle_secs = std::max(hold_off.max_os_idle_secs, os);
    if (os >= threshold) {
      log_idle_holdoff(hold_off, HoldOffEnd::OsClockReached);
      hold_off.active = false;
    }
  } else if (os < threshold) {
    hold_off = {true, listener_idle, os};
    log::info(kIdleSourceTarget,
              "[timer] idle held off: listener saw no input for {}s but the OS last-input clock is {}s old (threshold "
              "{}s) \u2014 input the listener cannot see (scroll wheel, another device, or injected by a program)",
              listener_idle, os, threshold);
  }
  return os;
}

}  // namespace tembrel::timer
