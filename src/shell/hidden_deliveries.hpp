#pragma once
// Deliveries a hidden window's page can do without. Each delivery is a script run in the web
// process whether the window is shown or not, so for an event whose every payload tells the whole
// state (the newest makes the older ones moot) a rule decides which of them a hidden window's
// page is given; the others are held, the newest only, and given to the page just before its
// window is shown again, so that the page draws the present from its first frame.
//
// Safe to use from any thread. What the main thread last saw of each window's visibility is kept
// here too, so that an event for a window known to be hidden can be held by the thread that
// sends it, without waking the main thread for nothing.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/types.hpp"

namespace tembrel::shell {

using DeliveryClock = std::chrono::steady_clock;

// Whether a hidden window's page is given `next` now: `last` is what the page was given last
// (none yet: null) and `since_last` how long ago.
using HiddenDeliveryRule =
    std::function<bool(const JsonValue* last, DeliveryClock::duration since_last, const JsonValue& next)>;

class HiddenDeliveries {
 public:
  void set_rule(std::string event, HiddenDeliveryRule rule);

  // An event for the page of window `label`: true when it is to be delivered now (and counts as
  // given at `now`); false when it is held until the window is shown.
  bool admit(std::string_view label, std::string_view event, const JsonValue& payload, bool shown,
             DeliveryClock::time_point now);

  // The events held for `label`, which count as given at `now`: the window is about to be shown.
  std::vector<std::pair<std::string, JsonValue>> release(std::string_view label, DeliveryClock::time_point now);

  // The page of `label` has been given nothing of `event` yet (it has just begun to listen).
  void forget(std::string_view label, std::string_view event);

  // Main thread: `label` was seen shown or hidden; a window that is gone is forgotten.
  void set_shown(std::string_view label, bool shown);
  void forget_window(std::string_view label);

  // Any thread: when `label` was last seen hidden and the rule holds `payload` back, holds it as
  // admit() would and returns true. Otherwise false: admit() decides on the main thread.
  bool hold_if_known_hidden(std::string_view label, std::string_view event, const JsonValue& payload,
                            DeliveryClock::time_point now);

 private:
  struct Given {
    std::optional<JsonValue> last;
    DeliveryClock::time_point at{};
    std::optional<JsonValue> held;
  };
  bool holds(const HiddenDeliveryRule& rule, Given& page, const JsonValue& payload, DeliveryClock::time_point now);

  std::mutex mu_;
  std::map<std::string, HiddenDeliveryRule, std::less<>> rules_;
  std::map<std::pair<std::string, std::string>, Given> pages_;  // by (window label, event)
  std::map<std::string, bool, std::less<>> shown_;              // by window label, as last seen
};

}  // namespace tembrel::shell
