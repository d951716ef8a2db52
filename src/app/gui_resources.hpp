#pragma once
// Counts of the process's interface objects, measured before a window is built, with a warning
// (log and crash report) the first time usage reaches a new high at 70 % of the quota.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/gui_resources.hpp"

namespace tembrel::shell {
class AppHandle;
}

namespace tembrel::app {

inline constexpr std::uint32_t GUI_HANDLE_QUOTA = 10'000;
inline constexpr std::uint32_t GUI_HANDLE_WARN_THRESHOLD = 7'000;

using GuiHandleCounts = platform::GuiResourceCounts;

// One measuring point with its own high-water mark. Thread-safe; two checks passing the same
// new maximum at once may both warn.
class GuiHandleCheck {
 public:
  using Counter = std::function<GuiHandleCounts()>;
  using Reporter = std::function<void(std::string text)>;  // the crash-report message
  GuiHandleCheck(Counter counter, Reporter reporter);
  void operator()(std::string_view label);
  std::uint32_t high_water() const { return high_water_.load(); }

 private:
  Counter counter_;
  Reporter reporter_;
  std::atomic<std::uint32_t> high_water_{0};
};

// The program's check (the process state's) over the platform's counts. This platform has no
// per-process quota of interface objects, so its counts read as unavailable and the check stays
// silent.
void check_gui_handle_usage(const shell::AppHandle& app, std::string_view label);

}  // namespace tembrel::app
